// The firewall's class and interface ids are defined here (netfw.h declares them).
#include <windows.h>
#include <initguid.h>
#include <netfw.h>

#include "client/app/firewall/firewall_rules.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <vector>

#include "client/link/logger.h"

using Microsoft::WRL::ComPtr;

// The name of both added rules, and the start of every temporary name RemoveRule gives a rule
// before removing it.
const wchar_t* const kFirewallRuleName = L"Vendrix Tavro";
const wchar_t* const kFirewallRuleDescription = L"Vendrix Tavro Exception";
// Instance k of the program serves phones on the first free TCP port from
// 5895 + k on, at most 1023 ports further (BonjourEndpoint::ProbePort), and
// answers discovery on UDP 5895.
const wchar_t* const kFirewallTcpPorts = L"5895-6918";
const wchar_t* const kFirewallUdpPorts = L"5895";
const wchar_t* const kFirewallRemoteAddresses = L"LocalSubnet";

namespace {

constexpr LONG kProtocolTcp = NET_FW_IP_PROTOCOL_TCP;  // 6
constexpr LONG kProtocolUdp = NET_FW_IP_PROTOCOL_UDP;  // 17
constexpr LONG kProtocolAny = 256;                     // any protocol

// An owned BSTR.
class Bstr {
public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  // Frees the string held so far and hands out an empty slot, so a getter always writes into null
  // and a second Out() on the same object leaks nothing.
  BSTR* Out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR Get() const { return s_; }

private:
  BSTR s_ = nullptr;
};

// File names as Windows compares them: ordinal, ignoring case.
bool SameFilePath(const wchar_t* a, const std::wstring& b) {
  // The -1 lets the rule's name run to its terminator while b's length is given; TRUE ignores
  // case, so C:\Tools\App.exe and c:\tools\app.exe match.
  return CompareStringOrdinal(a, -1, b.c_str(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A rule whose application name cannot be read, or is null or empty, never names the program, so
// rules for ports or services alone are neither counted nor removed.
bool NamesProgram(INetFwRule* rule, const std::wstring& programPath) {
  Bstr app;
  if (FAILED(rule->get_ApplicationName(app.Out())) || !app.Get() || !*app.Get()) return false;
  return SameFilePath(app.Get(), programPath);
}

// Counts one rule that names the program.
void CountRule(INetFwRule* rule, FirewallRuleCount* count) {
  // Every naming rule counts in total; only one for TCP or any protocol whose profiles include
  // private goes on to tcpPrivate, and of those one that is disabled, not allowing, or unreadable
  // counts as bad. A blocking UDP rule gives 1, 0, 0; a disabled TCP rule on private and public
  // gives 1, 1, 1.
  ++count->total;
  LONG protocol = 0, profiles = 0;
  if (FAILED(rule->get_Protocol(&protocol)) || (protocol != kProtocolTcp && protocol != kProtocolAny)) return;
  if (FAILED(rule->get_Profiles(&profiles)) || (profiles & NET_FW_PROFILE2_PRIVATE) == 0) return;
  ++count->tcpPrivate;
  VARIANT_BOOL enabled = VARIANT_FALSE;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  if (FAILED(rule->get_Enabled(&enabled)) || enabled != VARIANT_TRUE || FAILED(rule->get_Action(&action)) ||
      action != NET_FW_ACTION_ALLOW) {
    ++count->bad;
  }
}

// Collects every rule of the collection that names the program, until the
// enumeration ends (S_OK) or a call fails (its result).
HRESULT CollectProgramRules(INetFwRules* rules, const std::wstring& programPath,
                            std::vector<ComPtr<INetFwRule>>* found) {
  ComPtr<IUnknown> unknown;
  HRESULT hr = rules->get__NewEnum(&unknown);
  if (FAILED(hr)) return hr;
  if (!unknown) return E_POINTER;
  ComPtr<IEnumVARIANT> items;
  hr = unknown.As(&items);
  if (FAILED(hr)) return hr;
  for (;;) {
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    hr = items->Next(1, &item, &fetched);
    if (FAILED(hr)) return hr;
    // No item fetched ends the walk with S_OK, whether Next said S_OK or S_FALSE.
    if (fetched == 0) {
      VariantClear(&item);
      return S_OK;
    }
    // S_FALSE with an item: the last one.
    const bool last = hr != S_OK;
    // The item is converted in place to an object; an item that cannot be converted, or is not a
    // rule, ends the walk with that failure, and FindFirewallRules then removes nothing.
    hr = VariantChangeType(&item, &item, 0, VT_DISPATCH);
    ComPtr<INetFwRule> rule;
    if (SUCCEEDED(hr) && item.pdispVal) hr = item.pdispVal->QueryInterface(IID_PPV_ARGS(&rule));
    VariantClear(&item);
    if (FAILED(hr)) return hr;
    // found keeps the naming rules alive after the enumerator is gone, for counting and for
    // removal afterwards.
    if (rule && NamesProgram(rule.Get(), programPath)) found->push_back(std::move(rule));
    if (last) return S_OK;
  }
}

HRESULT GetRules(FirewallComFactory& factory, ComPtr<INetFwRules>* rules) {
  ComPtr<INetFwPolicy2> policy;
  HRESULT hr = factory.CreatePolicy(&policy);
  if (FAILED(hr)) return hr;
  if (!policy) return E_POINTER;
  hr = policy->get_Rules(rules->ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && !*rules) hr = E_POINTER;
  return hr;
}

// A name no other rule carries, for the moment between renaming a rule and
// removing it.
std::wstring UniqueRuleName() {
  // A braced GUID takes 38 characters plus its terminator, which fits the 40; when none can be
  // made, the process id and a per-process counter are used instead, as in "(removing 4120-3)",
  // and InterlockedIncrement keeps two threads from drawing the same number.
  GUID guid{};
  wchar_t text[40] = {};
  if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 40) == 0) {
    static LONG counter = 0;
    swprintf(text, 40, L"%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
  }
  return std::wstring(kFirewallRuleName) + L" (removing " + text + L")";
}

// Removes exactly `rule` from `rules`: renamed first to a unique name, then
// removed by that name. When the removal fails, the old name is put back.
HRESULT RemoveRule(INetFwRules* rules, INetFwRule* rule) {
  // The old name is read before anything changes, so a failed removal can give it back.
  Bstr oldName;
  HRESULT hr = rule->get_Name(oldName.Out());
  if (FAILED(hr)) return hr;
  Bstr unique(UniqueRuleName().c_str());
  if (!unique.Get()) return E_OUTOFMEMORY;
  hr = rule->put_Name(unique.Get());
  if (FAILED(hr)) return hr;
  // Only this rule carries the unique name, so Remove takes it alone and no other file's rule that
  // shared the old name.
  hr = rules->Remove(unique.Get());
  if (FAILED(hr)) rule->put_Name(oldName.Get());
  return hr;
}

HRESULT AddRule(FirewallComFactory& factory, INetFwRules* rules, const std::wstring& programPath,
                LONG protocol, const wchar_t* ports) {
  ComPtr<INetFwRule> rule;
  // Each setter runs only while all before it succeeded, and Add comes last, so a rule enters the
  // collection only fully set and a failure anywhere adds nothing.
  HRESULT hr = factory.CreateRule(&rule);
  if (FAILED(hr)) return hr;
  if (!rule) return E_POINTER;
  Bstr name(kFirewallRuleName), app(programPath.c_str()), description(kFirewallRuleDescription),
      localPorts(ports), remote(kFirewallRemoteAddresses), interfaces(L"All");
  hr = rule->put_Name(name.Get());
  if (SUCCEEDED(hr)) hr = rule->put_ApplicationName(app.Get());
  if (SUCCEEDED(hr)) hr = rule->put_Description(description.Get());
  // The ports need the protocol set first.
  if (SUCCEEDED(hr)) hr = rule->put_Protocol(protocol);
  if (SUCCEEDED(hr)) hr = rule->put_LocalPorts(localPorts.Get());
  if (SUCCEEDED(hr)) hr = rule->put_RemoteAddresses(remote.Get());
  if (SUCCEEDED(hr)) hr = rule->put_Direction(NET_FW_RULE_DIR_IN);
  if (SUCCEEDED(hr)) hr = rule->put_InterfaceTypes(interfaces.Get());
  if (SUCCEEDED(hr)) hr = rule->put_Profiles(kFirewallRuleProfiles);
  if (SUCCEEDED(hr)) hr = rule->put_Action(NET_FW_ACTION_ALLOW);
  if (SUCCEEDED(hr)) hr = rule->put_Enabled(VARIANT_TRUE);
  if (SUCCEEDED(hr)) hr = rules->Add(rule.Get());
  return hr;
}

// The failing result of a change, as the check reports it.
FirewallCheck ChangeFailed(const char* what, HRESULT hr) {
  // E_ACCESSDENIED becomes kNeedsElevation, the outcome on which start-up asks for an elevated
  // copy; any other failure becomes kFailed.
  TAVRO_LOG(what << " failed - 0x" << std::hex << hr);
  return hr == E_ACCESSDENIED ? FirewallCheck::kNeedsElevation : FirewallCheck::kFailed;
}

}  // namespace

HRESULT SystemFirewallFactory::CreateManager(INetFwMgr** manager) {
  // In-process firewall objects; the calling thread must already be in an apartment, which every
  // operation below enters through ComApartment first.
  return CoCreateInstance(CLSID_NetFwMgr, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwMgr,
                          reinterpret_cast<void**>(manager));
}

HRESULT SystemFirewallFactory::CreatePolicy(INetFwPolicy2** policy) {
  return CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                          reinterpret_cast<void**>(policy));
}

HRESULT SystemFirewallFactory::CreateRule(INetFwRule** rule) {
  return CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                          reinterpret_cast<void**>(rule));
}

ComApartment::ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment() {
  // S_OK and S_FALSE both took a reference on the apartment.
  if (SUCCEEDED(hr_)) CoUninitialize();
}

HRESULT IsFirewallEnabled(FirewallComFactory& factory, bool* enabled) {
  *enabled = false;
  // *enabled is already false, so every return below leaves the firewall reported off unless the
  // last read succeeds.
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  ComPtr<INetFwMgr> manager;
  HRESULT hr = factory.CreateManager(&manager);
  if (FAILED(hr)) return hr;
  if (!manager) return E_POINTER;
  ComPtr<INetFwPolicy> policy;
  hr = manager->get_LocalPolicy(&policy);
  if (FAILED(hr)) return hr;
  if (!policy) return E_POINTER;
  ComPtr<INetFwProfile> profile;
  hr = policy->get_CurrentProfile(&profile);
  if (FAILED(hr)) return hr;
  if (!profile) return E_POINTER;
  VARIANT_BOOL on = VARIANT_FALSE;
  hr = profile->get_FirewallEnabled(&on);
  if (SUCCEEDED(hr)) *enabled = on == VARIANT_TRUE;
  return hr;
}

HRESULT FindFirewallRules(FirewallComFactory& factory, const std::wstring& programPath, bool remove,
                          FirewallRuleCount* count) {
  *count = FirewallRuleCount();
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  ComPtr<INetFwRules> rules;
  HRESULT hr = GetRules(factory, &rules);
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<INetFwRule>> found;
  hr = CollectProgramRules(rules.Get(), programPath, &found);
  // Rules read before a failed walk are still counted, so the log shows them even though the check
  // then reports kFailed.
  for (const auto& rule : found) CountRule(rule.Get(), count);
  if (FAILED(hr) || !remove) return hr;
  // Removed only now: the collection must not change under its enumerator.
  HRESULT first = S_OK;
  // Every rule is tried even after a failure and the first failure is returned: with three rules
  // where only the second fails, the first and third are gone and the second's result comes back.
  for (const auto& rule : found) {
    hr = RemoveRule(rules.Get(), rule.Get());
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

HRESULT AddFirewallRules(FirewallComFactory& factory, const std::wstring& programPath) {
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  ComPtr<INetFwRules> rules;
  HRESULT hr = GetRules(factory, &rules);
  if (FAILED(hr)) return hr;
  // TCP first; when the UDP rule then fails, the TCP rule just added stays in the collection.
  hr = AddRule(factory, rules.Get(), programPath, kProtocolTcp, kFirewallTcpPorts);
  if (FAILED(hr)) return hr;
  return AddRule(factory, rules.Get(), programPath, kProtocolUdp, kFirewallUdpPorts);
}

FirewallCheck CheckFirewallRules(FirewallComFactory& factory, const std::wstring& programPath) {
  bool enabled = false;
  HRESULT hr = IsFirewallEnabled(factory, &enabled);
  // A firewall that cannot be asked is taken as off, and no rule is touched.
  if (FAILED(hr) || !enabled) {
    TAVRO_LOG("Firewall off or unavailable - 0x" << std::hex << hr);
    return FirewallCheck::kFirewallOff;
  }
  FirewallRuleCount count;
  hr = FindFirewallRules(factory, programPath, false, &count);
  TAVRO_LOG("Firewall rules naming the program: " << count.total << ", TCP private " << count.tcpPrivate
                                                  << ", bad " << count.bad);
  if (FAILED(hr)) {
    // Reading needs no rights: whatever failed, an elevated copy would not do better.
    TAVRO_LOG("Reading the firewall rules failed - 0x" << std::hex << hr);
    return FirewallCheck::kFailed;
  }
  // The order decides: no naming rule gives kNoRules; a good TCP private rule with no bad one
  // gives kInOrder; a bad one gets every naming rule removed, good ones too, before the two are
  // added; rules without TCP on private (total 2, tcpPrivate 0) stay and the two are added beside
  // them.
  if (count.total == 0) return FirewallCheck::kNoRules;
  if (count.tcpPrivate > 0 && count.bad == 0) return FirewallCheck::kInOrder;
  if (count.bad > 0) {
    hr = FindFirewallRules(factory, programPath, true, &count);
    if (FAILED(hr)) return ChangeFailed("Removing the firewall rules", hr);
  }
  hr = AddFirewallRules(factory, programPath);
  if (FAILED(hr)) return ChangeFailed("Adding the firewall rules", hr);
  TAVRO_LOG("Firewall rules repaired");
  return FirewallCheck::kRepaired;
}

const char* FirewallCheckName(FirewallCheck check) {
  switch (check) {
    case FirewallCheck::kFirewallOff: return "firewall off";
    case FirewallCheck::kNoRules: return "no rules";
    case FirewallCheck::kInOrder: return "in order";
    case FirewallCheck::kRepaired: return "repaired";
    case FirewallCheck::kNeedsElevation: return "needs elevation";
    case FirewallCheck::kFailed: return "failed";
  }
  return "?";
}
