// The firewall's class and interface ids are defined here (netfw.h declares them).
#include <windows.h>
#include <initguid.h>
#include <netfw.h>

#include "client/app/firewall/firewall_rules.h"

#include <oleauto.h>

#include <vector>

#include "client/link/logger.h"

const wchar_t* const kFirewallRuleName = L"Vendrix Tavro";
const wchar_t* const kFirewallRuleDescription = L"Vendrix Tavro Exception";
// The phone server listens on the first free port from kPhonePort on, at most
// 1023 ports further (see BonjourEndpoint::ProbePort).
const wchar_t* const kFirewallTcpPorts = L"5895-6918";
const wchar_t* const kFirewallUdpPorts = L"5895";
const wchar_t* const kFirewallRemoteAddresses = L"LocalSubnet";

namespace {

constexpr LONG kProtocolTcp = NET_FW_IP_PROTOCOL_TCP;  // 6
constexpr LONG kProtocolUdp = NET_FW_IP_PROTOCOL_UDP;  // 17
constexpr LONG kProtocolAny = 256;                     // any protocol

// An owned COM interface pointer.
template <class T>
class Com {
public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  T** Out() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

private:
  T* p_ = nullptr;
};

// An owned BSTR.
class Bstr {
public:
  Bstr() = default;
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* Out() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR Get() const { return s_; }
  // Null and empty alike read as "".
  const wchar_t* Text() const { return s_ ? s_ : L""; }

private:
  BSTR s_ = nullptr;
};

bool SameText(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b) == 0; }

// What one rule says about the program, read once.
struct RuleFacts {
  bool namesProgram = false;
  bool ours = false;
  bool tcpPrivate = false;
  bool enabledReadable = false;
  bool enabled = false;
  bool actionReadable = false;
  bool allows = false;
  bool Bad() const { return !enabledReadable || !enabled || !actionReadable || !allows; }
  bool Blocks() const { return enabledReadable && enabled && actionReadable && !allows; }
};

RuleFacts ReadRule(INetFwRule* rule, const std::wstring& programPath) {
  RuleFacts facts;
  Bstr app;
  if (FAILED(rule->get_ApplicationName(app.Out())) || !app.Get() || !*app.Get()) return facts;
  if (_wcsicmp(app.Get(), programPath.c_str()) != 0) return facts;
  facts.namesProgram = true;

  Bstr name, description;
  facts.ours = SUCCEEDED(rule->get_Name(name.Out())) && SameText(name.Text(), kFirewallRuleName) &&
               SUCCEEDED(rule->get_Description(description.Out())) &&
               SameText(description.Text(), kFirewallRuleDescription);

  LONG protocol = 0, profiles = 0;
  facts.tcpPrivate = SUCCEEDED(rule->get_Protocol(&protocol)) &&
                     (protocol == kProtocolTcp || protocol == kProtocolAny) &&
                     SUCCEEDED(rule->get_Profiles(&profiles)) && (profiles & NET_FW_PROFILE2_PRIVATE) != 0;

  VARIANT_BOOL enabled = VARIANT_FALSE;
  facts.enabledReadable = SUCCEEDED(rule->get_Enabled(&enabled));
  facts.enabled = enabled == VARIANT_TRUE;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  facts.actionReadable = SUCCEEDED(rule->get_Action(&action));
  facts.allows = action == NET_FW_ACTION_ALLOW;
  return facts;
}

// Calls `visit(rule, facts)` for every rule of the collection that names the
// program, until the enumeration ends (S_OK) or a call fails (its result).
template <class Visit>
HRESULT ForEachProgramRule(INetFwRules* rules, const std::wstring& programPath, Visit visit) {
  Com<IUnknown> unknown;
  HRESULT hr = rules->get__NewEnum(unknown.Out());
  if (FAILED(hr)) return hr;
  if (!unknown) return E_POINTER;
  Com<IEnumVARIANT> items;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.Out()));
  if (FAILED(hr)) return hr;
  for (;;) {
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    hr = items->Next(1, &item, &fetched);
    if (FAILED(hr)) return hr;
    if (fetched == 0) {
      VariantClear(&item);
      return S_OK;
    }
    const bool last = hr != S_OK;
    hr = VariantChangeType(&item, &item, 0, VT_DISPATCH);
    Com<INetFwRule> rule;
    if (SUCCEEDED(hr) && item.pdispVal) {
      hr = item.pdispVal->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(rule.Out()));
    }
    VariantClear(&item);
    if (FAILED(hr)) return hr;
    if (rule) {
      RuleFacts facts = ReadRule(rule.Get(), programPath);
      if (facts.namesProgram) visit(std::move(rule), facts);
    }
    if (last) return S_OK;
  }
}

HRESULT GetRules(FirewallComFactory& factory, Com<INetFwRules>& rules) {
  Com<INetFwPolicy2> policy;
  HRESULT hr = factory.CreatePolicy(policy.Out());
  if (FAILED(hr)) return hr;
  if (!policy) return E_POINTER;
  hr = policy->get_Rules(rules.Out());
  if (SUCCEEDED(hr) && !rules) hr = E_POINTER;
  return hr;
}

// A name no other rule carries, for the moment between renaming a rule and
// removing it.
std::wstring UniqueRuleName() {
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
  Bstr oldName;
  HRESULT hr = rule->get_Name(oldName.Out());
  if (FAILED(hr)) return hr;
  Bstr unique(UniqueRuleName().c_str());
  if (!unique.Get()) return E_OUTOFMEMORY;
  hr = rule->put_Name(unique.Get());
  if (FAILED(hr)) return hr;
  hr = rules->Remove(unique.Get());
  if (FAILED(hr)) rule->put_Name(oldName.Get());
  return hr;
}

HRESULT AddRule(FirewallComFactory& factory, INetFwRules* rules, const std::wstring& programPath,
                LONG protocol, const wchar_t* ports) {
  Com<INetFwRule> rule;
  HRESULT hr = factory.CreateRule(rule.Out());
  if (FAILED(hr)) return hr;
  if (!rule) return E_POINTER;
  Bstr name(kFirewallRuleName), app(programPath.c_str()), description(kFirewallRuleDescription),
      localPorts(ports), remote(kFirewallRemoteAddresses), interfaces(L"All");
  // The ports need the protocol set first.
  if (SUCCEEDED(hr)) hr = rule->put_Name(name.Get());
  if (SUCCEEDED(hr)) hr = rule->put_ApplicationName(app.Get());
  if (SUCCEEDED(hr)) hr = rule->put_Description(description.Get());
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

}  // namespace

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
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  Com<INetFwPolicy2> policy;
  HRESULT hr = factory.CreatePolicy(policy.Out());
  if (FAILED(hr)) return hr;
  if (!policy) return E_POINTER;
  HRESULT last = S_OK;
  for (NET_FW_PROFILE_TYPE2 profile : {NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_DOMAIN}) {
    VARIANT_BOOL on = VARIANT_FALSE;
    hr = policy->get_FirewallEnabled(profile, &on);
    if (SUCCEEDED(hr) && on == VARIANT_TRUE) {
      *enabled = true;
      return S_OK;
    }
    if (FAILED(hr)) last = hr;
  }
  return last;
}

HRESULT FindFirewallRules(FirewallComFactory& factory, const std::wstring& programPath,
                          FirewallRuleCount* count) {
  *count = FirewallRuleCount();
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  Com<INetFwRules> rules;
  HRESULT hr = GetRules(factory, rules);
  if (FAILED(hr)) return hr;
  return ForEachProgramRule(rules.Get(), programPath, [&](Com<INetFwRule>, const RuleFacts& f) {
    ++count->total;
    if (f.ours) {
      ++count->ours;
      if (f.Bad()) ++count->oursBad;
    }
    if (!f.tcpPrivate) return;
    ++count->tcpPrivate;
    if (f.Bad()) ++count->bad;
    if (f.ours) ++count->oursTcpPrivate;
    if (!f.ours && f.Blocks()) ++count->foreignBlocking;
  });
}

HRESULT RemoveOurFirewallRules(FirewallComFactory& factory, const std::wstring& programPath, int* removed) {
  if (removed) *removed = 0;
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  Com<INetFwRules> rules;
  HRESULT hr = GetRules(factory, rules);
  if (FAILED(hr)) return hr;
  // Collected first: the collection must not change under its enumerator.
  std::vector<Com<INetFwRule>> ours;
  hr = ForEachProgramRule(rules.Get(), programPath, [&](Com<INetFwRule> rule, const RuleFacts& f) {
    if (f.ours) ours.push_back(std::move(rule));
  });
  if (FAILED(hr)) return hr;
  HRESULT first = S_OK;
  for (auto& rule : ours) {
    hr = RemoveRule(rules.Get(), rule.Get());
    if (SUCCEEDED(hr)) {
      if (removed) ++*removed;
    } else if (SUCCEEDED(first)) {
      first = hr;
    }
  }
  return first;
}

HRESULT AddFirewallRules(FirewallComFactory& factory, const std::wstring& programPath) {
  ComApartment apartment;
  if (!apartment.Usable()) return apartment.Result();
  Com<INetFwRules> rules;
  HRESULT hr = GetRules(factory, rules);
  if (FAILED(hr)) return hr;
  hr = AddRule(factory, rules.Get(), programPath, kProtocolTcp, kFirewallTcpPorts);
  if (FAILED(hr)) return hr;
  return AddRule(factory, rules.Get(), programPath, kProtocolUdp, kFirewallUdpPorts);
}

FirewallCheck CheckFirewallRules(FirewallComFactory& factory, const std::wstring& programPath) {
  TAVRO_LOG(">> CheckFirewallRules");
  bool enabled = false;
  HRESULT hr = IsFirewallEnabled(factory, &enabled);
  if (FAILED(hr) || !enabled) {
    TAVRO_LOG("Firewall off or unavailable - 0x" << std::hex << hr);
    return FirewallCheck::kFirewallOff;
  }
  FirewallRuleCount count;
  hr = FindFirewallRules(factory, programPath, &count);
  TAVRO_LOG("Firewall rules: total " << count.total << ", TCP private " << count.tcpPrivate << ", bad "
                                     << count.bad << ", ours " << count.ours << ", ours bad "
                                     << count.oursBad << ", blocking " << count.foreignBlocking);
  if (FAILED(hr)) {
    TAVRO_LOG("FindFirewallRules failed - 0x" << std::hex << hr);
    return FirewallCheck::kFailed;
  }
  if (count.total == 0) return FirewallCheck::kNoRules;
  if (count.foreignBlocking > 0) return FirewallCheck::kUserBlocked;
  if (count.tcpPrivate > 0 && count.bad == 0) return FirewallCheck::kInOrder;
  // What is still bad is a foreign rule that is off: it keeps nobody out.
  if (count.oursTcpPrivate > 0 && count.oursBad == 0) return FirewallCheck::kInOrder;

  if (count.ours > 0) {
    hr = RemoveOurFirewallRules(factory, programPath);
    if (FAILED(hr)) {
      TAVRO_LOG("RemoveOurFirewallRules failed - 0x" << std::hex << hr);
      return hr == E_ACCESSDENIED ? FirewallCheck::kNeedsElevation : FirewallCheck::kFailed;
    }
  }
  hr = AddFirewallRules(factory, programPath);
  if (FAILED(hr)) {
    TAVRO_LOG("AddFirewallRules failed - 0x" << std::hex << hr);
    return hr == E_ACCESSDENIED ? FirewallCheck::kNeedsElevation : FirewallCheck::kFailed;
  }
  TAVRO_LOG("<< CheckFirewallRules repaired");
  return FirewallCheck::kRepaired;
}

const char* FirewallCheckName(FirewallCheck check) {
  switch (check) {
    case FirewallCheck::kFirewallOff: return "firewall off";
    case FirewallCheck::kNoRules: return "no rules";
    case FirewallCheck::kInOrder: return "in order";
    case FirewallCheck::kUserBlocked: return "blocked by the user";
    case FirewallCheck::kRepaired: return "repaired";
    case FirewallCheck::kNeedsElevation: return "needs elevation";
    case FirewallCheck::kFailed: return "failed";
  }
  return "?";
}
