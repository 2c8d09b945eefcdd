// Windows Firewall rules for the client: reads the rules that name the
// program file, decides whether they keep phones out, and rebuilds the
// program's own two inbound rules.
//
// The rules this program adds let phones in from the local network only:
//   name "Vendrix Tavro", description "Vendrix Tavro Exception", the
//   program's path, inbound, allow, enabled, domain and private profiles,
//   remote addresses "LocalSubnet"; one for TCP on the ports the phone
//   server may listen on (kPhonePort to kPhonePort + 1023), one for UDP on
//   the discovery port kPhonePort.
//
// A rule is ours when its name, description and program path are ours
// (the path compared case-insensitively). Only our rules are ever removed:
// the user's own rules (a block chosen in the firewall's prompt, say) and
// rules of other programs that happen to share our name stay. A rule is
// removed by first renaming it to a name nobody else uses and then removing
// that name, because INetFwRules::Remove takes a name, not a rule. Nothing is
// removed while the rule collection is being enumerated.
//
// The COM objects come from a FirewallComFactory, so that tests can hand in
// fake policy, rule collection and rule objects. Every operation that uses
// COM enters a single-threaded apartment for its own duration and leaves it
// again (a thread already in another apartment is used as it is).
#pragma once

#include <windows.h>
#include <netfw.h>

#include <string>

// Where the firewall's COM objects come from.
class FirewallComFactory {
public:
  virtual ~FirewallComFactory() = default;
  virtual HRESULT CreatePolicy(INetFwPolicy2** policy) = 0;
  virtual HRESULT CreateRule(INetFwRule** rule) = 0;
};

// CoCreateInstance of CLSID_NetFwPolicy2 and CLSID_NetFwRule.
class SystemFirewallFactory : public FirewallComFactory {
public:
  HRESULT CreatePolicy(INetFwPolicy2** policy) override;
  HRESULT CreateRule(INetFwRule** rule) override;
};

// What the rules that name the program amount to.
struct FirewallRuleCount {
  int total = 0;            // rules whose program path is ours
  int tcpPrivate = 0;       // of those: TCP or any protocol, private profile included
  int bad = 0;              // of tcpPrivate: disabled, not allowing, or unreadable
  int ours = 0;             // rules this program added (any protocol or profile)
  int oursBad = 0;          // of ours: disabled, not allowing, or unreadable
  int oursTcpPrivate = 0;   // of ours: counted in tcpPrivate
  int foreignBlocking = 0;  // of tcpPrivate, not ours: enabled and blocking
};

// Names and values of the rules this program adds.
extern const wchar_t* const kFirewallRuleName;         // "Vendrix Tavro"
extern const wchar_t* const kFirewallRuleDescription;  // "Vendrix Tavro Exception"
extern const wchar_t* const kFirewallTcpPorts;         // "5895-6918"
extern const wchar_t* const kFirewallUdpPorts;         // "5895"
extern const wchar_t* const kFirewallRemoteAddresses;  // "LocalSubnet"
constexpr LONG kFirewallRuleProfiles = NET_FW_PROFILE2_DOMAIN | NET_FW_PROFILE2_PRIVATE;

// Enters a single-threaded apartment for the scope's lifetime; leaves it only
// when this scope entered it. RPC_E_CHANGED_MODE (the thread is already in a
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

// True in *enabled when the firewall is on for the private or the domain
// profile (the profiles our rules serve).
HRESULT IsFirewallEnabled(FirewallComFactory& factory, bool* enabled);

// Counts the rules naming `programPath`. S_OK when the enumeration ran to its
// end; otherwise the failing call's result (the counts then cover the rules
// read so far).
HRESULT FindFirewallRules(FirewallComFactory& factory, const std::wstring& programPath,
                          FirewallRuleCount* count);

// Removes the rules this program added for `programPath`, after enumerating
// them all. S_OK when every one went (also when there were none), else the
// first failing result (E_ACCESSDENIED without administrator rights).
HRESULT RemoveOurFirewallRules(FirewallComFactory& factory, const std::wstring& programPath,
                               int* removed = nullptr);

// Adds our TCP rule, then (when that worked) our UDP rule. The first failing
// result, else S_OK.
HRESULT AddFirewallRules(FirewallComFactory& factory, const std::wstring& programPath);

enum class FirewallCheck {
  kFirewallOff,     // off, or its objects unavailable: nothing done
  kNoRules,         // no rule names the program: the firewall's prompt will ask
  kInOrder,         // an allowing rule for TCP on the private profile and none bad
  kUserBlocked,     // the user's own rule blocks the program: left as it is
  kRepaired,        // our rules were (re)built
  kNeedsElevation,  // removing or adding was refused for lack of rights
  kFailed,          // any other failure: the start goes on
};

// The check of the program's rules at start-up, on the UI thread before the
// main window exists. Rebuilds our rules when a TCP rule for the private
// profile is disabled or does not allow, or when rules name the program but
// none covers TCP on the private profile. A bad rule of our own is replaced;
// a foreign disabled rule is left and our rules are added beside it; a
// foreign blocking rule is the user's decision and stops the repair.
FirewallCheck CheckFirewallRules(FirewallComFactory& factory, const std::wstring& programPath);

const char* FirewallCheckName(FirewallCheck check);
