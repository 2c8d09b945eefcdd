// Windows Firewall rules for the client: whether the firewall is on, what
// the rules that name the program file amount to, and the repair that
// replaces them with the program's own two inbound rules.
//
// A rule names the program when its application name is the program's full
// path, compared as Windows compares file names (ordinal, ignoring case);
// rules without an application name, and rules naming any other file, are
// never changed. The rules are repaired when one that names the program is
// disabled or does not allow TCP on the private profile (the firewall's own
// prompt writes blocking rules when the user dismisses it): then every rule
// that names the program is removed and the program's two rules are added.
// When rules name the program but none covers TCP on the private profile,
// the two rules are added beside them. When no rule names the program,
// nothing is added: the firewall's prompt asks the user when the program
// first listens.
//
// The two rules let phones in from the local network only, on the profiles
// a home network gets (private, and public, which Windows gives a newly
// joined network unless the user says otherwise):
//   name "Vendrix Tavro", description "Vendrix Tavro Exception", the
//   program's path, inbound, allow, enabled, interface types "All",
//   remote addresses "LocalSubnet"; one for TCP on the ports the phone
//   server may listen on (kFirewallTcpPorts), one for UDP on the discovery
//   port (kFirewallUdpPorts).
//
// INetFwRules::Remove takes a name and removes every rule of that name, and
// rules of other files may share a name with one of ours; so a rule is
// removed by first renaming it to a name nobody else uses and then removing
// that name. Nothing is removed while the rule collection is enumerated.
//
// Changing rules needs administrator rights; without them the changes fail
// with E_ACCESSDENIED and the check says so (firewall_relaunch.h decides
// what follows). The COM objects come from a FirewallComFactory, so that
// tests can hand in fake ones. Every operation enters a single-threaded
// apartment for its own duration and leaves it again (a thread already in
// the multi-threaded apartment is used as it is). Everything here runs on the
// calling thread; nothing is kept between calls.
#pragma once

#include <windows.h>
#include <netfw.h>

#include <string>

// Where the firewall's COM objects come from.
class FirewallComFactory {
public:
  virtual ~FirewallComFactory() = default;
  virtual HRESULT CreateManager(INetFwMgr** manager) = 0;
  virtual HRESULT CreatePolicy(INetFwPolicy2** policy) = 0;
  virtual HRESULT CreateRule(INetFwRule** rule) = 0;
};

// CoCreateInstance of CLSID_NetFwMgr, CLSID_NetFwPolicy2 and CLSID_NetFwRule.
class SystemFirewallFactory : public FirewallComFactory {
public:
  HRESULT CreateManager(INetFwMgr** manager) override;
  HRESULT CreatePolicy(INetFwPolicy2** policy) override;
  HRESULT CreateRule(INetFwRule** rule) override;
};

// What the rules that name the program amount to.
struct FirewallRuleCount {
  int total = 0;       // rules that name the program
  int tcpPrivate = 0;  // of those: TCP or any protocol, private profile included
  int bad = 0;         // of tcpPrivate: disabled, not allowing, or unreadable
};

// Names and values of the rules this program adds.
extern const wchar_t* const kFirewallRuleName;         // "Vendrix Tavro"
extern const wchar_t* const kFirewallRuleDescription;  // "Vendrix Tavro Exception"
extern const wchar_t* const kFirewallTcpPorts;         // "5895-6918"
extern const wchar_t* const kFirewallUdpPorts;         // "5895"
extern const wchar_t* const kFirewallRemoteAddresses;  // "LocalSubnet"
constexpr LONG kFirewallRuleProfiles = NET_FW_PROFILE2_PRIVATE | NET_FW_PROFILE2_PUBLIC;  // 6

// Enters a single-threaded apartment for the scope's lifetime; leaves it only
// when this scope entered it. RPC_E_CHANGED_MODE (the thread is already in the
// multi-threaded apartment) counts as usable.
class ComApartment {
public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  bool Usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT Result() const { return hr_; }

private:
  HRESULT hr_;
};

// True in *enabled when the firewall is on in the current profile (the
// firewall manager's local policy).
HRESULT IsFirewallEnabled(FirewallComFactory& factory, bool* enabled);

// Counts the rules that name `programPath`; with `remove`, then removes each
// of them. Without removal: S_OK when the enumeration ran to its end, else the
// failing call's result (the counts cover the rules read so far). With
// removal: S_OK when every rule that names the program went, else the first
// failing result (E_ACCESSDENIED without administrator rights); nothing is
// removed when the enumeration failed.
HRESULT FindFirewallRules(FirewallComFactory& factory, const std::wstring& programPath, bool remove,
                          FirewallRuleCount* count);

// Adds the TCP rule, then (when that worked) the UDP rule. The first failing
// result, else S_OK.
HRESULT AddFirewallRules(FirewallComFactory& factory, const std::wstring& programPath);

enum class FirewallCheck {
  kFirewallOff,     // off in the current profile, or its objects unavailable: nothing done
  kNoRules,         // no rule names the program: the firewall's prompt will ask
  kInOrder,         // a TCP rule for the private profile, and none of them bad
  kRepaired,        // the program's two rules were added (after removing the bad ones)
  kNeedsElevation,  // removing or adding was refused for lack of rights
  kFailed,          // any other failure
};

// The check and repair of the program's rules, with the rights this process
// has. On the UI thread at start-up, before the main window exists.
FirewallCheck CheckFirewallRules(FirewallComFactory& factory, const std::wstring& programPath);

const char* FirewallCheckName(FirewallCheck check);
