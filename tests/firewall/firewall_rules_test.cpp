// The firewall check against firewall tables in memory (fake_firewall.h),
// the hand-over to the elevated copy, and one run against Wine's own
// firewall component.
#include "client/app/firewall/firewall_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
constexpr LONG kTcp = NET_FW_IP_PROTOCOL_TCP;
constexpr LONG kUdp = NET_FW_IP_PROTOCOL_UDP;
constexpr LONG kAny = 256;  // any protocol
constexpr LONG kPrivate = NET_FW_PROFILE2_PRIVATE;
constexpr LONG kPublic = NET_FW_PROFILE2_PUBLIC;
constexpr LONG kAll = NET_FW_PROFILE2_ALL;
constexpr NET_FW_ACTION kAllow = NET_FW_ACTION_ALLOW;
constexpr NET_FW_ACTION kBlock = NET_FW_ACTION_BLOCK;

// Rules of the firewall's own prompt carry the program's description as
// their name; the user's choice there becomes allow or block.
const wchar_t* const kPromptName = L"Tavro";

Rule* PutOurs(Firewall& fw, LONG protocol, LONG profiles, bool enabled, NET_FW_ACTION action,
              const std::wstring& path = kProgram) {
  return fw.Put(kFirewallRuleName, path, protocol, profiles, enabled, action, kFirewallRuleDescription);
}

// One rule of the table after the check, as the test names it.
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

bool HasFreshRules(const Firewall& fw) {
  int tcp = 0, udp = 0;
  for (Rule* r : fw.rules->rules) {
    if (r->name != kFirewallRuleName || r->app != kProgram || r->description != kFirewallRuleDescription) continue;
    if (r->profiles != kFirewallRuleProfiles || r->remoteAddresses != L"LocalSubnet") continue;
    if (r->direction != NET_FW_RULE_DIR_IN || r->action != kAllow || !r->enabled) continue;
    if (r->interfaceTypes != L"All") continue;
    if (r->protocol == kTcp && r->localPorts == L"5895-6918") ++tcp;
    if (r->protocol == kUdp && r->localPorts == L"5895") ++udp;
  }
  return tcp == 1 && udp == 1;
}

struct CheckCase {
  const char* what;
  std::function<void(Firewall&)> setUp;
  FirewallCheck expected;
  // Rules that must still be there afterwards (the rest of the table is
  // checked by `fresh`).
  std::vector<Seen> kept;
  bool fresh;  // our two scoped rules are in the table
  bool untouched = false;  // the table is exactly as set up
};

Seen Foreign(const wchar_t* name, const std::wstring& app, LONG protocol, bool enabled, NET_FW_ACTION action) {
  return {name, app, protocol, enabled, action};
}

const CheckCase kCases[] = {
    {"firewall off for private and domain",
     [](Firewall& fw) {
       fw.policy->enabledProfiles = kPublic;
       PutOurs(fw, kTcp, kAll, false, kAllow);
     },
     FirewallCheck::kFirewallOff, {}, false, true},
    {"firewall state unreadable",
     [](Firewall& fw) {
       fw.policy->enabledUnreadable = true;
       PutOurs(fw, kTcp, kAll, false, kAllow);
     },
     FirewallCheck::kFirewallOff, {}, false, true},
    {"firewall objects unavailable",
     [](Firewall& fw) {
       fw.createPolicyResult = REGDB_E_CLASSNOTREG;
       PutOurs(fw, kTcp, kAll, false, kAllow);
     },
     FirewallCheck::kFirewallOff, {}, false, true},
    {"no rule names the program",
     [](Firewall& fw) { fw.Put(L"Other", L"C:\\other.exe", kTcp, kAll, false, kBlock); },
     FirewallCheck::kNoRules, {}, false, true},
    {"an allowing TCP rule for the private profile",
     [](Firewall& fw) { fw.Put(kPromptName, kProgram, kTcp, kPrivate, true, kAllow); },
     FirewallCheck::kInOrder, {}, false, true},
    {"any protocol counts as TCP",
     [](Firewall& fw) { fw.Put(kPromptName, kProgram, kAny, kAll, true, kAllow); },
     FirewallCheck::kInOrder, {}, false, true},
    {"our TCP rule disabled: ours rebuilt",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kAll, false, kAllow);
       PutOurs(fw, kUdp, kAll, true, kAllow);
     },
     FirewallCheck::kRepaired, {}, true},
    {"our TCP rule blocking, path in other letter case",
     [](Firewall& fw) {
       std::wstring upper = kProgram;
       for (auto& c : upper) c = towupper(c);
       PutOurs(fw, kTcp, kPrivate, true, kBlock, upper);
     },
     FirewallCheck::kRepaired, {}, true},
    {"our rule's enabled state unreadable",
     [](Firewall& fw) { PutOurs(fw, kTcp, kAll, true, kAllow)->unreadable.insert("Enabled"); },
     FirewallCheck::kRepaired, {}, true},
    {"our rule's action unreadable",
     [](Firewall& fw) { PutOurs(fw, kTcp, kAll, true, kAllow)->unreadable.insert("Action"); },
     FirewallCheck::kRepaired, {}, true},
    {"the user's own block rule stays, and nothing is added",
     [](Firewall& fw) {
       fw.Put(kPromptName, kProgram, kTcp, kPrivate, true, kBlock);
       PutOurs(fw, kTcp, kAll, true, kAllow);
     },
     FirewallCheck::kUserBlocked, {}, false, true},
    {"a disabled rule of the user's stays; ours are added beside it",
     [](Firewall& fw) { fw.Put(kPromptName, kProgram, kTcp, kPrivate, false, kAllow); },
     FirewallCheck::kRepaired, {Foreign(kPromptName, kProgram, kTcp, false, kAllow)}, true},
    {"a disabled rule of the user's next to our good rules: in order",
     [](Firewall& fw) {
       fw.Put(kPromptName, kProgram, kTcp, kPrivate, false, kAllow);
       PutOurs(fw, kTcp, kFirewallRuleProfiles, true, kAllow);
     },
     FirewallCheck::kInOrder, {}, false, true},
    {"good and bad rules of ours: all of ours rebuilt",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kPrivate, true, kAllow);
       PutOurs(fw, kTcp, kPrivate, true, kBlock);
     },
     FirewallCheck::kRepaired, {}, true},
    {"only UDP and public rules: ours added beside them",
     [](Firewall& fw) {
       fw.Put(kPromptName, kProgram, kUdp, kAll, true, kAllow);
       fw.Put(kPromptName, kProgram, kTcp, kPublic, true, kAllow);
     },
     FirewallCheck::kRepaired,
     {Foreign(kPromptName, kProgram, kUdp, true, kAllow), Foreign(kPromptName, kProgram, kTcp, true, kAllow)},
     true},
    {"same-named rules of another copy of the program stay",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kAll, false, kAllow, kOtherCopy);
       PutOurs(fw, kUdp, kAll, true, kAllow, kOtherCopy);
       PutOurs(fw, kTcp, kAll, false, kAllow);
     },
     FirewallCheck::kRepaired,
     {Foreign(kFirewallRuleName, kOtherCopy, kTcp, false, kAllow),
      Foreign(kFirewallRuleName, kOtherCopy, kUdp, true, kAllow)},
     true},
    {"a rule with our name but another description is not ours",
     [](Firewall& fw) { fw.Put(kFirewallRuleName, kProgram, kTcp, kPrivate, false, kAllow, L"mine"); },
     FirewallCheck::kRepaired, {Foreign(kFirewallRuleName, kProgram, kTcp, false, kAllow)}, true},
    {"no rights: nothing changes",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kAll, false, kAllow);
       fw.rules->denyChanges = true;
     },
     FirewallCheck::kNeedsElevation, {}, false, true},
    {"no rights to add beside a disabled rule",
     [](Firewall& fw) {
       fw.Put(kPromptName, kProgram, kTcp, kPrivate, false, kAllow);
       fw.rules->denyChanges = true;
     },
     FirewallCheck::kNeedsElevation, {}, false, true},
    {"adding fails for another reason",
     [](Firewall& fw) {
       fw.Put(kPromptName, kProgram, kTcp, kPrivate, false, kAllow);
       fw.rules->addResult = E_FAIL;
     },
     FirewallCheck::kFailed, {}, false, true},
    {"the enumeration fails",
     [](Firewall& fw) {
       PutOurs(fw, kTcp, kAll, false, kAllow);
       fw.rules->enumResult = E_UNEXPECTED;
     },
     FirewallCheck::kFailed, {}, false, true},
};

class FirewallCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FirewallCheckTest, ChangesOnlyWhatIsOurs) {
  const CheckCase& c = GetParam();
  {
    Firewall fw;
    c.setUp(fw);
    std::vector<Seen> before = Table(fw);
    EXPECT_EQ(FirewallCheckName(c.expected), FirewallCheckName(CheckFirewallRules(fw, kProgram))) << c.what;
    std::vector<Seen> after = Table(fw);
    EXPECT_EQ(0, fw.rules->changesWhileEnumerating) << c.what;
    if (c.untouched) {
      EXPECT_TRUE(before == after) << c.what;
      for (Rule* r : fw.rules->rules) EXPECT_EQ(std::wstring::npos, r->name.find(L"removing")) << c.what;
    }
    EXPECT_EQ(c.fresh, HasFreshRules(fw)) << c.what;
    for (const Seen& k : c.kept) {
      EXPECT_NE(after.end(), std::find(after.begin(), after.end(), k)) << c.what;
    }
    if (c.fresh) {
      // Nothing but the kept rules and our two fresh ones.
      EXPECT_EQ(c.kept.size() + 2, after.size()) << c.what;
    }
  }
  EXPECT_EQ(0, fakefw::g_liveObjects.load()) << c.what << ": COM references leaked";
}

INSTANTIATE_TEST_SUITE_P(Tables, FirewallCheckTest, ::testing::ValuesIn(kCases));

TEST(FirewallRules, CountsAsThePartsOfTheDecisionNeedThem) {
  Firewall fw;
  fw.Put(kPromptName, kProgram, kTcp, kPrivate, true, kAllow);
  fw.Put(kPromptName, kProgram, kTcp, kPrivate | kPublic, true, kBlock);
  fw.Put(kPromptName, kProgram, kUdp, kPrivate, false, kAllow);
  PutOurs(fw, kTcp, kPublic, false, kAllow);
  fw.Put(L"x", L"", kTcp, kPrivate, false, kAllow);  // no program: ignored
  FirewallRuleCount n;
  ASSERT_EQ(S_OK, FindFirewallRules(fw, kProgram, &n));
  EXPECT_EQ(4, n.total);
  EXPECT_EQ(2, n.tcpPrivate);
  EXPECT_EQ(1, n.bad);
  EXPECT_EQ(1, n.ours);
  EXPECT_EQ(1, n.oursBad);
  EXPECT_EQ(0, n.oursTcpPrivate);
  EXPECT_EQ(1, n.foreignBlocking);
}

TEST(FirewallRules, RepairedRulesAreInOrderOnTheNextStart) {
  Firewall fw;
  fw.Put(kPromptName, kProgram, kTcp, kPrivate, false, kAllow);
  PutOurs(fw, kUdp, kAll, false, kAllow);
  EXPECT_EQ(FirewallCheck::kRepaired, CheckFirewallRules(fw, kProgram));
  EXPECT_EQ(FirewallCheck::kInOrder, CheckFirewallRules(fw, kProgram));
  EXPECT_EQ(3u, fw.rules->rules.size());
}

TEST(FirewallRules, RemovalRenamesEachRuleToANameOfItsOwn) {
  Firewall fw;
  PutOurs(fw, kTcp, kAll, true, kAllow);
  PutOurs(fw, kUdp, kAll, true, kAllow);
  PutOurs(fw, kUdp, kAll, true, kAllow, kOtherCopy);
  int removed = 0;
  EXPECT_EQ(S_OK, RemoveOurFirewallRules(fw, kProgram, &removed));
  EXPECT_EQ(2, removed);
  EXPECT_EQ(2, fw.rules->removeCalls);
  ASSERT_EQ(1u, fw.rules->rules.size());
  EXPECT_EQ(kOtherCopy, fw.rules->rules[0]->app);
}

// COM is entered and left by each operation: a thread that was in no
// apartment is in none afterwards; a thread in the multi-threaded apartment
// stays in it.
TEST(FirewallRules, ComApartmentIsBalanced) {
  std::thread([] {
    Firewall fw;
    PutOurs(fw, kTcp, kAll, false, kAllow);
    CheckFirewallRules(fw, kProgram);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_OK, hr) << "an apartment was left entered";
    if (SUCCEEDED(hr)) CoUninitialize();
  }).join();
  std::thread([] {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    {
      Firewall fw;
      PutOurs(fw, kTcp, kAll, false, kAllow);
      EXPECT_EQ(FirewallCheck::kRepaired, CheckFirewallRules(fw, kProgram));
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_FALSE, hr);
    if (SUCCEEDED(hr)) CoUninitialize();
    CoUninitialize();
  }).join();
}

// The start-up hand-over: the instance is given up before the elevated copy
// starts, taken back when it could not start.
struct HandOverLog {
  std::vector<std::string> calls;
  bool elevatedStarts = true;
  bool retakeWorks = true;
  FirewallHandOver Make() {
    FirewallHandOver h;
    h.releaseInstance = [this] { calls.push_back("release"); };
    h.retakeInstance = [this] {
      calls.push_back("retake");
      return retakeWorks;
    };
    h.runElevated = [this](const std::wstring& path, const wchar_t* params) {
      calls.push_back("run " + std::string(path == kProgram ? "program " : "? ") +
                      (params && std::wstring(params) == L"/pass_firewall" ? "/pass_firewall" : "?"));
      return elevatedStarts;
    };
    h.warn = [this] { calls.push_back("warn"); };
    return h;
  }
};

TEST(FirewallHandOver, ElevatedCopyStartsOnlyAfterTheInstanceIsGivenUp) {
  struct Case {
    bool denied;
    bool elevatedStarts;
    bool retakeWorks;
    bool ends;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false, true, true, false, {}},
      {true, true, true, true, {"release", "run program /pass_firewall"}},
      {true, false, true, false, {"release", "run program /pass_firewall", "retake", "warn"}},
      {true, false, false, true, {"release", "run program /pass_firewall", "retake"}},
  };
  for (const Case& c : cases) {
    Firewall fw;
    PutOurs(fw, kTcp, kAll, false, kAllow);
    fw.rules->denyChanges = c.denied;
    HandOverLog log;
    log.elevatedStarts = c.elevatedStarts;
    log.retakeWorks = c.retakeWorks;
    EXPECT_EQ(c.ends, CheckFirewallAtStartup(fw, kProgram, log.Make()));
    EXPECT_EQ(c.calls, log.calls);
  }
}

// Wine's firewall component is a stub: the check must come back with an
// answer and leave the thread's COM state as it was.
TEST(FirewallSmoke, WineFirewall) {
  std::thread([] {
    SystemFirewallFactory system;
    bool enabled = false;
    HRESULT hr = IsFirewallEnabled(system, &enabled);
    FirewallRuleCount n;
    HRESULT found = FindFirewallRules(system, kProgram, &n);
    FirewallCheck check = CheckFirewallRules(system, kProgram);
    printf("Wine firewall: IsFirewallEnabled 0x%08lx (%s), FindFirewallRules 0x%08lx (%d rules), check: %s\n",
           static_cast<unsigned long>(hr), enabled ? "on" : "off", static_cast<unsigned long>(found), n.total,
           FirewallCheckName(check));
    EXPECT_NE(FirewallCheck::kNeedsElevation, check);
    HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_OK, again);
    if (SUCCEEDED(again)) CoUninitialize();
  }).join();
}

}  // namespace
