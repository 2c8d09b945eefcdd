// The firewall step of start-up against firewall tables in memory
// (fake_firewall.h), with the elevated repair run against the same table
// with administrator rights, and one run against Wine's own firewall
// component.
#include "client/app/firewall/firewall_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/app/firewall/firewall_relaunch.h"
#include "tests/firewall/fake_firewall.h"

namespace {

using fakefw::Firewall;
using fakefw::Rule;

const std::wstring kProgram = L"C:\\Program Files (x86)\\Vendrix\\Tavro\\Tavro.exe";
const std::wstring kOtherCopy = L"D:\\Old\\Tavro\\Tavro.exe";
const std::wstring kOtherProgram = L"C:\\Games\\game.exe";
constexpr LONG kTcp = NET_FW_IP_PROTOCOL_TCP;
constexpr LONG kUdp = NET_FW_IP_PROTOCOL_UDP;
constexpr LONG kAny = 256;  // any protocol
constexpr LONG kPrivate = NET_FW_PROFILE2_PRIVATE;
constexpr LONG kPublic = NET_FW_PROFILE2_PUBLIC;
constexpr LONG kDomain = NET_FW_PROFILE2_DOMAIN;
constexpr LONG kAll = NET_FW_PROFILE2_ALL;
constexpr NET_FW_ACTION kAllow = NET_FW_ACTION_ALLOW;
constexpr NET_FW_ACTION kBlock = NET_FW_ACTION_BLOCK;

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// Windows writes the rules of its own prompt with the program's path in
// small letters and its file description as their name, which is ours too.
const std::wstring kWindowsPath = Lower(kProgram);

Rule* PutWindows(Firewall& fw, LONG protocol, LONG profiles, bool enabled, NET_FW_ACTION action) {
  return fw.Put(kFirewallRuleName, kWindowsPath, protocol, profiles, enabled, action);
}

Rule* PutOurs(Firewall& fw, LONG protocol, LONG profiles, bool enabled, NET_FW_ACTION action,
              const std::wstring& path = kProgram) {
  return fw.Put(kFirewallRuleName, path, protocol, profiles, enabled, action, kFirewallRuleDescription);
}

// The two rules as the program adds them.
void PutOurGoodRules(Firewall& fw) {
  for (LONG protocol : {kTcp, kUdp}) {
    Rule* r = PutOurs(fw, protocol, kFirewallRuleProfiles, true, kAllow);
    r->localPorts = protocol == kTcp ? L"5895-6918" : L"5895";
    r->remoteAddresses = L"LocalSubnet";
    r->interfaceTypes = L"All";
  }
}

// One rule of the table, as the test names it.
struct Seen {
  std::wstring name, app;
  LONG protocol;
  bool enabled;
  NET_FW_ACTION action;
  bool operator==(const Seen& o) const {
    return name == o.name && app == o.app && protocol == o.protocol && enabled == o.enabled && action == o.action;
  }
};

std::vector<Seen> Table(const Firewall& fw) {
  std::vector<Seen> seen;
  for (Rule* r : fw.rules->rules) seen.push_back({r->name, r->app, r->protocol, r->enabled, r->action});
  return seen;
}

// Our two rules, exactly as added: private and public, local subnet, our ports.
bool HasFreshRules(const Firewall& fw) {
  int tcp = 0, udp = 0;
  for (Rule* r : fw.rules->rules) {
    if (r->name != kFirewallRuleName || r->app != kProgram || r->description != kFirewallRuleDescription) continue;
    if (r->profiles != (kPrivate | kPublic) || r->remoteAddresses != L"LocalSubnet") continue;
    if (r->direction != NET_FW_RULE_DIR_IN || r->action != kAllow || !r->enabled) continue;
    if (r->interfaceTypes != L"All") continue;
    if (r->protocol == kTcp && r->localPorts == L"5895-6918") ++tcp;
    if (r->protocol == kUdp && r->localPorts == L"5895") ++udp;
  }
  return tcp == 1 && udp == 1;
}

// What the elevation prompt does when the start asks for the elevated copy.
enum class Prompt {
  kNotAsked,          // the start must not ask
  kApproved,          // the copy runs with administrator rights
  kApprovedRefused,   // the copy runs, but its changes are refused as well
  kApprovedNoReport,  // the copy runs but does not end within the wait
  kDeclined,          // the copy is never started
};

struct StartCase {
  const char* what;
  std::function<void(Firewall&)> setUp;
  bool admin;  // the start itself has administrator rights
  Prompt prompt;
  FirewallCheck outcome;
  bool warned;
  // Rules that must be there afterwards besides our fresh two.
  std::vector<Seen> kept;
  bool fresh;      // our two rules are there (added, or there already)
  bool untouched;  // the table is exactly as set up
};

Seen Was(const std::wstring& name, const std::wstring& app, LONG protocol, bool enabled, NET_FW_ACTION action) {
  return {name, app, protocol, enabled, action};
}

const StartCase kCases[] = {
    {"firewall off in the current profile (on in the others)",
     [](Firewall& fw) {
       fw.currentProfile.on = false;
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
     },
     false, Prompt::kNotAsked, FirewallCheck::kFirewallOff, false, {}, false, true},
    {"current profile unreadable",
     [](Firewall& fw) {
       fw.currentProfile.readResult = E_FAIL;
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
     },
     false, Prompt::kNotAsked, FirewallCheck::kFirewallOff, false, {}, false, true},
    {"firewall manager unavailable",
     [](Firewall& fw) {
       fw.createManagerResult = REGDB_E_CLASSNOTREG;
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
     },
     false, Prompt::kNotAsked, FirewallCheck::kFirewallOff, false, {}, false, true},
    {"no rule names the program: nothing added",
     [](Firewall& fw) { fw.Put(L"Game", kOtherProgram, kTcp, kAll, true, kAllow); },
     false, Prompt::kNotAsked, FirewallCheck::kNoRules, false, {}, false, true},
    {"our good rules", [](Firewall& fw) { PutOurGoodRules(fw); }, false, Prompt::kNotAsked, FirewallCheck::kInOrder,
     false, {}, true, true},
    {"Windows' allowing rules, any protocol counting as TCP",
     [](Firewall& fw) {
       PutWindows(fw, kAny, kPrivate, true, kAllow);
       PutWindows(fw, kUdp, kPublic, false, kBlock);
     },
     false, Prompt::kNotAsked, FirewallCheck::kInOrder, false, {}, false, true},
    {"Windows-written block rules on private: replaced in the approved elevated copy",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
       PutWindows(fw, kUdp, kPrivate, true, kBlock);
     },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false, {}, true, false},
    {"Windows-written block rule on private, started with rights: replaced without a prompt",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate | kPublic, true, kBlock);
       PutWindows(fw, kUdp, kPrivate | kPublic, true, kBlock);
     },
     true, Prompt::kNotAsked, FirewallCheck::kRepaired, false, {}, true, false},
    {"a disabled rule: every rule naming the program replaced",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kFirewallRuleProfiles, false, kAllow);
       PutOurs(fw, kUdp, kFirewallRuleProfiles, true, kAllow);
       PutWindows(fw, kTcp, kDomain, true, kAllow);
     },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false, {}, true, false},
    {"a rule whose state or action cannot be read counts as bad",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate, true, kAllow)->unreadable.insert("Enabled");
       PutWindows(fw, kTcp, kPrivate, true, kAllow)->unreadable.insert("Action");
     },
     true, Prompt::kNotAsked, FirewallCheck::kRepaired, false, {}, true, false},
    {"an allowing and a blocking rule side by side: all replaced",
     [](Firewall& fw) {
       PutOurGoodRules(fw);
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
     },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false, {}, true, false},
    {"rules only on public: ours added beside them",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPublic, true, kAllow);
       PutWindows(fw, kUdp, kPublic, true, kAllow);
     },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false,
     {Was(kFirewallRuleName, kWindowsPath, kTcp, true, kAllow), Was(kFirewallRuleName, kWindowsPath, kUdp, true, kAllow)},
     true, false},
    {"rules only for UDP: ours added beside them",
     [](Firewall& fw) { PutWindows(fw, kUdp, kPrivate, true, kBlock); },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false,
     {Was(kFirewallRuleName, kWindowsPath, kUdp, true, kBlock)}, true, false},
    {"a foreign program's block rule alone: untouched",
     [](Firewall& fw) { fw.Put(L"Game", kOtherProgram, kTcp, kPrivate, true, kBlock); },
     false, Prompt::kNotAsked, FirewallCheck::kNoRules, false, {}, false, true},
    {"foreign rules beside our bad one, one sharing our name: untouched",
     [](Firewall& fw) {
       fw.Put(L"Game", kOtherProgram, kTcp, kPrivate, true, kBlock);
       PutOurs(fw, kTcp, kPrivate, true, kBlock, kOtherCopy);
       PutOurs(fw, kTcp, kPrivate, true, kBlock, kProgram + L".old");
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
     },
     false, Prompt::kApproved, FirewallCheck::kRepaired, false,
     {Was(L"Game", kOtherProgram, kTcp, true, kBlock), Was(kFirewallRuleName, kOtherCopy, kTcp, true, kBlock),
      Was(kFirewallRuleName, kProgram + L".old", kTcp, true, kBlock)},
     true, false},
    {"elevation declined: warned, nothing changed",
     [](Firewall& fw) { PutWindows(fw, kTcp, kPrivate, true, kBlock); },
     false, Prompt::kDeclined, FirewallCheck::kNeedsElevation, true, {}, false, true},
    {"elevation declined where rules are only to be added: warned",
     [](Firewall& fw) { PutWindows(fw, kTcp, kPublic, true, kAllow); },
     false, Prompt::kDeclined, FirewallCheck::kNeedsElevation, true, {}, false, true},
    {"the elevated copy's changes refused as well: warned",
     [](Firewall& fw) { PutWindows(fw, kTcp, kPrivate, true, kBlock); },
     false, Prompt::kApprovedRefused, FirewallCheck::kNeedsElevation, true, {}, false, true},
    {"the elevated copy does not report back: nothing said",
     [](Firewall& fw) { PutWindows(fw, kTcp, kPrivate, true, kBlock); },
     false, Prompt::kApprovedNoReport, FirewallCheck::kFailed, false, {}, false, true},
    {"removal fails for another reason: nothing said, names put back",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
       fw.rules->removeResult = E_FAIL;
     },
     false, Prompt::kApproved, FirewallCheck::kFailed, false, {}, false, true},
    {"addition fails for another reason: nothing said",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
       fw.rules->addResult = E_FAIL;
     },
     false, Prompt::kApproved, FirewallCheck::kFailed, false, {}, false, false},
    {"the rules cannot be read: nothing said",
     [](Firewall& fw) {
       PutWindows(fw, kTcp, kPrivate, true, kBlock);
       fw.rules->enumResult = E_UNEXPECTED;
     },
     false, Prompt::kNotAsked, FirewallCheck::kFailed, false, {}, false, true},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

class FirewallStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(FirewallStartTest, RepairsOnlyWhatNamesTheProgram) {
  const StartCase& c = GetParam();
  SCOPED_TRACE(c.what);
  {
    Firewall fw;
    c.setUp(fw);
    fw.rules->denyChanges = !c.admin;
    const std::vector<Seen> before = Table(fw);

    std::vector<std::wstring> asked;
    bool warned = false;
    FirewallElevation elevation;
    // The elevated copy: the program's own repair run, on the same table,
    // with the rights the prompt gave it.
    elevation.run = [&](const std::wstring& path, const wchar_t* parameters) {
      asked.push_back(path + L" " + parameters);
      ElevatedRun run;
      if (c.prompt == Prompt::kDeclined) return run;
      run.started = true;
      if (c.prompt == Prompt::kApprovedNoReport) return run;
      fw.rules->denyChanges = c.prompt == Prompt::kApprovedRefused;
      run.exitCode = static_cast<DWORD>(RepairFirewallElevated(fw, path));
      fw.rules->denyChanges = !c.admin;
      run.finished = true;
      return run;
    };
    elevation.warn = [&] { warned = true; };

    EXPECT_STREQ(FirewallCheckName(c.outcome), FirewallCheckName(CheckFirewallAtStartup(fw, kProgram, elevation)));
    EXPECT_EQ(c.warned, warned);
    if (c.prompt == Prompt::kNotAsked) {
      EXPECT_TRUE(asked.empty());
    } else {
      EXPECT_EQ(std::vector<std::wstring>{kProgram + L" /pass_firewall"}, asked);
    }

    const std::vector<Seen> after = Table(fw);
    EXPECT_EQ(0, fw.rules->changesWhileEnumerating);
    EXPECT_EQ(c.fresh, HasFreshRules(fw));
    for (const Seen& k : c.kept) EXPECT_NE(after.end(), std::find(after.begin(), after.end(), k));
    if (c.untouched) {
      EXPECT_TRUE(before == after);
    } else {
      // Nothing else is left: every rule naming the program went.
      EXPECT_EQ(c.kept.size() + (c.fresh ? 2 : 0), after.size());
    }
  }
  EXPECT_EQ(0, fakefw::g_liveObjects.load()) << "COM references leaked";
}

INSTANTIATE_TEST_SUITE_P(Tables, FirewallStartTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(FirewallRules, CountsTheRulesThatNameTheProgram) {
  Firewall fw;
  PutWindows(fw, kTcp, kPrivate, true, kAllow);
  PutWindows(fw, kTcp, kPrivate | kPublic, true, kBlock);
  PutWindows(fw, kUdp, kPrivate, false, kAllow);
  PutOurs(fw, kTcp, kPublic, false, kAllow);
  fw.Put(L"x", L"", kTcp, kPrivate, false, kAllow);                   // no program: ignored
  fw.Put(L"x", kOtherCopy, kTcp, kPrivate, false, kAllow);            // another file
  fw.Put(L"x", L"Tavro.exe", kTcp, kPrivate, false, kAllow);          // not the full path
  FirewallRuleCount n;
  ASSERT_EQ(S_OK, FindFirewallRules(fw, kProgram, false, &n));
  EXPECT_EQ(4, n.total);
  EXPECT_EQ(2, n.tcpPrivate);
  EXPECT_EQ(1, n.bad);
  EXPECT_EQ(7u, fw.rules->rules.size()) << "counting removes nothing";
}

// A rule names the program as Windows compares file names: the whole path,
// ignoring case, non-ASCII letters included.
TEST(FirewallRules, NamesTheProgramByItsFullPathIgnoringCase) {
  const std::wstring program = L"C:\\Users\\J\u00F6rg\\Tavro\\Tavro.exe";
  const struct {
    std::wstring app;
    bool names;
  } cases[] = {
      {program, true},
      {L"c:\\users\\j\u00F6rg\\tavro\\tavro.exe", true},
      {L"C:\\USERS\\J\u00D6RG\\TAVRO\\TAVRO.EXE", true},
      {L"C:\\Users\\Jorg\\Tavro\\Tavro.exe", false},
      {program + L".old", false},
      {L"Tavro.exe", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    Firewall fw;
    fw.Put(L"x", c.app, kTcp, kPrivate, true, kBlock);
    FirewallRuleCount n;
    ASSERT_EQ(S_OK, FindFirewallRules(fw, program, false, &n));
    EXPECT_EQ(c.names ? 1 : 0, n.total) << testing::PrintToString(c.app);
  }
}

TEST(FirewallRules, RepairedRulesAreInOrderOnTheNextStart) {
  Firewall fw;
  PutWindows(fw, kTcp, kPrivate, true, kBlock);
  PutWindows(fw, kUdp, kPublic, true, kAllow);
  EXPECT_EQ(FirewallCheck::kRepaired, CheckFirewallRules(fw, kProgram));
  EXPECT_EQ(FirewallCheck::kInOrder, CheckFirewallRules(fw, kProgram));
  EXPECT_EQ(2u, fw.rules->rules.size());
}

// The elevated copy's outcome travels back as its exit code; codes that no
// repair run returns (the start's own, a crash) read as a failure.
TEST(FirewallRules, RepairOutcomeSurvivesTheExitCode) {
  for (FirewallCheck c : {FirewallCheck::kFirewallOff, FirewallCheck::kNoRules, FirewallCheck::kInOrder,
                          FirewallCheck::kRepaired, FirewallCheck::kNeedsElevation, FirewallCheck::kFailed}) {
    const int code = FirewallRepairExitCode(c);
    EXPECT_GT(code, 2) << FirewallCheckName(c);
    EXPECT_EQ(c, FirewallCheckFromExitCode(static_cast<DWORD>(code)));
  }
  for (DWORD other : {0ul, 1ul, 2ul, 259ul /* STILL_ACTIVE */, 0xC0000005ul}) {
    EXPECT_EQ(FirewallCheck::kFailed, FirewallCheckFromExitCode(other)) << other;
  }
}

// COM is entered and left by each operation: a thread that was in no
// apartment is in none afterwards; a thread in the multi-threaded apartment
// stays in it.
TEST(FirewallRules, ComApartmentIsBalanced) {
  std::thread([] {
    Firewall fw;
    PutWindows(fw, kTcp, kPrivate, true, kBlock);
    CheckFirewallRules(fw, kProgram);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_OK, hr) << "an apartment was left entered";
    if (SUCCEEDED(hr)) CoUninitialize();
  }).join();
  std::thread([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
      Firewall fw;
      PutWindows(fw, kTcp, kPrivate, true, kBlock);
      EXPECT_EQ(FirewallCheck::kRepaired, CheckFirewallRules(fw, kProgram));
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_FALSE, hr);
    if (SUCCEEDED(hr)) CoUninitialize();
    CoUninitialize();
  }).join();
}

// The elevated start through Wine's shell: the exit code comes back from a
// process that ends, a program that does not exist is not started, and the
// wait is bounded.
TEST(FirewallElevatedRun, StartsWaitsAndReadsTheExitCode) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";

  ElevatedRun ended = RunElevatedAndWait(cmd, L"/c exit 19", 60000);
  EXPECT_TRUE(ended.started);
  EXPECT_TRUE(ended.finished);
  EXPECT_EQ(19u, ended.exitCode);

  ElevatedRun missing = RunElevatedAndWait(std::wstring(system) + L"\\no-such-program.exe", L"", 60000);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.finished);

  // A copy that outlives the wait: started, not finished (it ends by itself).
  ElevatedRun slow = RunElevatedAndWait(cmd, L"/c ping -n 3 127.0.0.1 >nul", 1);
  EXPECT_TRUE(slow.started);
  EXPECT_FALSE(slow.finished);
}

// Wine's firewall component is a stub: the check must come back with an
// answer, ask for no elevation and leave the thread's COM state as it was.
TEST(FirewallSmoke, WineFirewall) {
  std::thread([] {
    SystemFirewallFactory system;
    bool enabled = false;
    HRESULT hr = IsFirewallEnabled(system, &enabled);
    FirewallRuleCount n;
    HRESULT found = FindFirewallRules(system, kProgram, false, &n);
    FirewallElevation elevation;
    bool asked = false, warned = false;
    elevation.run = [&](const std::wstring&, const wchar_t*) {
      asked = true;
      return ElevatedRun();
    };
    elevation.warn = [&] { warned = true; };
    FirewallCheck check = CheckFirewallAtStartup(system, kProgram, elevation);
    printf("Wine firewall: IsFirewallEnabled 0x%08lx (%s), FindFirewallRules 0x%08lx (%d rules), check: %s\n",
           static_cast<unsigned long>(hr), enabled ? "on" : "off", static_cast<unsigned long>(found), n.total,
           FirewallCheckName(check));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(warned);
    HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_OK, again);
    if (SUCCEEDED(again)) CoUninitialize();
  }).join();
}

}  // namespace
