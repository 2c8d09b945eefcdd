// A firewall table in memory behind the real COM interfaces (INetFwMgr with
// its local policy and current profile, INetFwPolicy2, INetFwRules,
// INetFwRule, IEnumVARIANT), for the firewall module's tests.
//
// It behaves as the firewall does where our code could go wrong:
//   - whether the firewall is on is answered by the current profile of the
//     manager's local policy; INetFwPolicy2 answers per profile from a state
//     of its own, so reading the wrong one shows;
//   - a rule that is in the table is live: changing it changes the table,
//     and without administrator rights (denyChanges) that is refused with
//     E_ACCESSDENIED, as are Add and Remove;
//   - Remove(name) removes every rule of that name;
//   - a change to the table while an enumerator is open is recorded;
//   - every object counts itself, so leaked references show.
#pragma once

#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "client/app/firewall/firewall_rules.h"

namespace fakefw {

// Counts the fake objects alive, of every type; a test compares it before and after to find
// references that were never released.
inline std::atomic<int> g_liveObjects{0};

// Base of every fake: the reference count starts at 1, and QueryInterface serves IUnknown, the
// object's own interface and, unless IsDispatch is overridden to false, IDispatch, all through the
// same pointer.
template <class I>
class Unknown : public I {
public:
  Unknown() { ++g_liveObjects; }
  virtual ~Unknown() { --g_liveObjects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == __uuidof(I) || (IsDispatch() && iid == IID_IDispatch)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Atomic, so AddRef and Release from several threads lose no counts; the creator owns the
  // reference made by construction.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    // Deleting through the virtual destructor also lowers g_liveObjects.
    if (n == 0) delete this;
    return n;
  }

protected:
  // A virtual call, so QueryInterface gets the most derived class's answer.
  virtual bool IsDispatch() const { return true; }

private:
  std::atomic<ULONG> refs_{1};
};

// Stubs out IDispatch: every method fails with E_NOTIMPL, so the fakes work only through their
// vtables.
template <class I>
class Dispatch : public Unknown<I> {
public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

class Rules;

// One rule. Fields as the firewall shows them; `unreadable` names properties
// whose reading fails ("Enabled", "Action", "Protocol", ...).
class Rule : public Dispatch<INetFwRule> {
public:
  std::wstring name, description, app, localPorts, remotePorts, localAddresses, remoteAddresses,
      interfaceTypes, grouping, service, icmp;
  LONG protocol = NET_FW_IP_PROTOCOL_TCP;
  LONG profiles = NET_FW_PROFILE2_ALL;
  NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
  NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
  bool enabled = true;
  bool edge = false;
  // Holds property names as the interface spells them, such as ApplicationName, matched by the
  // get_ accessors through the stringized macro argument; only reads fail, and writes still go
  // through Change.
  std::set<std::string> unreadable;
  // Null for a rule made by CreateRule and not yet added, so changes to it need no rights.
  Rules* table = nullptr;  // set while the rule is in a table

  HRESULT Change();  // E_ACCESSDENIED when the table refuses changes

// get_ returns a newly allocated BSTR copy that the caller frees; put_ stores a null BSTR as an
// empty string, and only after Change succeeds, so a refused change leaves the field as it was.
#define FAKEFW_STR(Prop, field)                                                      \
  HRESULT STDMETHODCALLTYPE get_##Prop(BSTR* v) override {                           \
    if (unreadable.count(#Prop)) return E_FAIL;                                      \
    *v = SysAllocString(field.c_str());                                              \
    return S_OK;                                                                     \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE put_##Prop(BSTR v) override {                            \
    HRESULT hr = Change();                                                           \
    if (SUCCEEDED(hr)) field = v ? v : L"";                                          \
    return hr;                                                                       \
  }
// Getter only; the matching put_ methods are written out below through Set. Conv is empty for
// plain copies or ToVariantBool for bools.
#define FAKEFW_VAL(Prop, Type, field, Conv)                                          \
  HRESULT STDMETHODCALLTYPE get_##Prop(Type* v) override {                           \
    if (unreadable.count(#Prop)) return E_FAIL;                                      \
    *v = Conv(field);                                                                \
    return S_OK;                                                                     \
  }
  FAKEFW_STR(Name, name)
  FAKEFW_STR(Description, description)
  FAKEFW_STR(ApplicationName, app)
  FAKEFW_STR(ServiceName, service)
  FAKEFW_STR(LocalPorts, localPorts)
  FAKEFW_STR(RemotePorts, remotePorts)
  FAKEFW_STR(LocalAddresses, localAddresses)
  FAKEFW_STR(RemoteAddresses, remoteAddresses)
  FAKEFW_STR(IcmpTypesAndCodes, icmp)
  FAKEFW_STR(InterfaceTypes, interfaceTypes)
  FAKEFW_STR(Grouping, grouping)
  FAKEFW_VAL(Protocol, LONG, protocol, )
  FAKEFW_VAL(Profiles, LONG, profiles, )
  FAKEFW_VAL(Direction, NET_FW_RULE_DIRECTION, direction, )
  FAKEFW_VAL(Action, NET_FW_ACTION, action, )
  FAKEFW_VAL(Enabled, VARIANT_BOOL, enabled, ToVariantBool)
  FAKEFW_VAL(EdgeTraversal, VARIANT_BOOL, edge, ToVariantBool)
#undef FAKEFW_STR
#undef FAKEFW_VAL

  HRESULT STDMETHODCALLTYPE put_Protocol(LONG v) override { return Set(protocol, v); }
  HRESULT STDMETHODCALLTYPE put_Profiles(LONG v) override { return Set(profiles, v); }
  HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION v) override { return Set(direction, v); }
  HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION v) override { return Set(action, v); }
  // Any VARIANT_BOOL other than VARIANT_TRUE stores false.
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override { return Set(enabled, v == VARIANT_TRUE); }
  HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL v) override { return Set(edge, v == VARIANT_TRUE); }
  // Interfaces are not modeled; both accessors fail.
  HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return E_NOTIMPL; }

private:
  static VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }
  // Shared by the value setters: the table is asked first, and v is cast to the field's type only
  // on success.
  template <class T, class V>
  HRESULT Set(T& field, V v) {
    HRESULT hr = Change();
    if (SUCCEEDED(hr)) field = static_cast<T>(v);
    return hr;
  }
};

// A snapshot enumerator over the table's rules as VT_DISPATCH variants.
class Enum : public Unknown<IEnumVARIANT> {
public:
  // Works on a copy of the rule list, so rules added or removed later do not change what it
  // yields.
  Enum(Rules* table, std::vector<Rule*> items);
  ~Enum() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* fetched) override;
  // pos_ may move past the end; S_FALSE then, and Next yields nothing more.
  HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
    pos_ += n;
    return pos_ <= items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

protected:
  // IEnumVARIANT is no dispatch interface, so requests for IDispatch are refused.
  bool IsDispatch() const override { return false; }

private:
  // Kept referenced so the destructor can still lower openEnumerators.
  Rules* table_;
  std::vector<Rule*> items_;
  size_t pos_ = 0;
};

class Rules : public Dispatch<INetFwRules> {
public:
  // Detaches each rule so that one still held by a test no longer asks this table, then drops the
  // table's reference to it.
  ~Rules() override {
    for (Rule* r : rules) {
      r->table = nullptr;
      r->Release();
    }
  }
  std::vector<Rule*> rules;  // each holds one reference
  bool denyChanges = false;  // no administrator rights
  HRESULT addResult = S_OK;  // forced result of Add (a failure adds nothing)
  HRESULT removeResult = S_OK;  // forced result of Remove (a failure removes nothing)
  HRESULT enumResult = S_OK;  // forced result of _NewEnum
  // Raised and lowered by Enum; while it is above zero, every allowed change is counted in
  // changesWhileEnumerating.
  int openEnumerators = 0;
  int changesWhileEnumerating = 0;
  // Incremented first thing in Remove, so refused and forced-failure calls count as well.
  int removeCalls = 0;

  // Puts a rule in the table (the test's set-up: no rights needed).
  Rule* Put(Rule* r) {
    // Adopts the caller's reference without an AddRef and without any rights check.
    r->table = this;
    rules.push_back(r);
    return r;
  }
  // Common gate for Add, Remove and every rule setter; the refusal comes first, so a refused
  // change is not counted as made while enumerating.
  HRESULT Changing() {
    if (denyChanges) return E_ACCESSDENIED;
    if (openEnumerators > 0) ++changesWhileEnumerating;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Count(LONG* n) override {
    *n = static_cast<LONG>(rules.size());
    return S_OK;
  }
  // Rights are checked before the forced result, so denyChanges wins over addResult.
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
    HRESULT hr = Changing();
    if (FAILED(hr)) return hr;
    if (FAILED(addResult)) return addResult;
    // Only fake Rule objects may be added; the cast reads the interface pointer as one.
    Rule* r = static_cast<Rule*>(rule);
    // The table takes a reference of its own, and the caller keeps its one.
    r->AddRef();
    Put(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
    ++removeCalls;
    HRESULT hr = Changing();
    if (FAILED(hr)) return hr;
    if (FAILED(removeResult)) return removeResult;
    // A null name matches rules whose name is empty.
    std::wstring n = name ? name : L"";
    // The index advances only when nothing was erased, so adjacent rules of the same name all go;
    // finding no match still succeeds.
    for (size_t i = 0; i < rules.size();) {
      if (rules[i]->name == n) {
        rules[i]->table = nullptr;
        rules[i]->Release();
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(BSTR, INetFwRule**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    if (FAILED(enumResult)) return enumResult;
    *out = static_cast<IEnumVARIANT*>(new Enum(this, rules));
    return S_OK;
  }
};

// A rule outside any table always accepts changes.
inline HRESULT Rule::Change() { return table ? table->Changing() : S_OK; }

// Holds the table and each listed rule for its whole life, so rules removed from the table during
// enumeration stay valid.
inline Enum::Enum(Rules* table, std::vector<Rule*> items) : table_(table), items_(std::move(items)) {
  table_->AddRef();
  ++table_->openEnumerators;
  for (Rule* r : items_) r->AddRef();
}
inline Enum::~Enum() {
  for (Rule* r : items_) r->Release();
  // Lowered before the table is released, since this reference may be the last one keeping it
  // alive.
  --table_->openEnumerators;
  table_->Release();
}
// Each VARIANT gets its own reference, which the caller clears; with 3 rules, two calls of Next(2)
// yield 2, then 1 with S_FALSE.
inline HRESULT Enum::Next(ULONG n, VARIANT* out, ULONG* fetched) {
  ULONG got = 0;
  while (got < n && pos_ < items_.size()) {
    VariantInit(&out[got]);
    out[got].vt = VT_DISPATCH;
    out[got].pdispVal = static_cast<IDispatch*>(items_[pos_++]);
    out[got].pdispVal->AddRef();
    ++got;
  }
  if (fetched) *fetched = got;
  return got == n ? S_OK : S_FALSE;
}

// Whether the firewall is on in the current profile, as the manager's
// current profile answers it.
struct CurrentProfile {
  // Read live by every Profile, so a change after a profile was handed out changes that profile's
  // answer.
  bool on = true;
  HRESULT readResult = S_OK;  // a failure: the state cannot be read
};

class Profile : public Dispatch<INetFwProfile> {
public:
  // Refers to the Firewall's CurrentProfile instead of copying it, so the Firewall must outlive
  // the profile.
  explicit Profile(const CurrentProfile& state) : state_(state) {}
  // Always the standard type; only FirewallEnabled is modeled.
  HRESULT STDMETHODCALLTYPE get_Type(NET_FW_PROFILE_TYPE* t) override {
    *t = NET_FW_PROFILE_STANDARD;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(VARIANT_BOOL* on) override {
    // A forced failure is returned and *on is left unwritten.
    if (FAILED(state_.readResult)) return state_.readResult;
    *on = state_.on ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExceptionsNotAllowed(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExceptionsNotAllowed(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_RemoteAdminSettings(INetFwRemoteAdminSettings**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IcmpSettings(INetFwIcmpSettings**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_GloballyOpenPorts(INetFwOpenPorts**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Services(INetFwServices**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications**) override { return E_NOTIMPL; }

private:
  const CurrentProfile& state_;
};

class LocalPolicy : public Dispatch<INetFwPolicy> {
public:
  explicit LocalPolicy(const CurrentProfile& state) : state_(state) {}
  // Each call makes a new Profile whose reference goes to the caller.
  HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** out) override {
    *out = new Profile(state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProfileByType(NET_FW_PROFILE_TYPE, INetFwProfile**) override { return E_NOTIMPL; }

private:
  const CurrentProfile& state_;
};

class Manager : public Dispatch<INetFwMgr> {
public:
  explicit Manager(const CurrentProfile& state) : state_(state) {}
  // Each call makes a new LocalPolicy over the same state, with its reference going to the caller.
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** out) override {
    *out = new LocalPolicy(state_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CurrentProfileType(NET_FW_PROFILE_TYPE* t) override {
    *t = NET_FW_PROFILE_STANDARD;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RestoreDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsPortAllowed(BSTR, NET_FW_IP_VERSION, LONG, BSTR, NET_FW_IP_PROTOCOL, VARIANT*,
                                          VARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsIcmpTypeAllowed(NET_FW_IP_VERSION, BSTR, BYTE, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }

private:
  const CurrentProfile& state_;
};

class Policy : public Dispatch<INetFwPolicy2> {
public:
  // Keeps the shared Rules table alive for as long as the policy lives.
  explicit Policy(Rules* rules) : rules_(rules) { rules_->AddRef(); }
  ~Policy() override { rules_->Release(); }
  // Profiles with the firewall on, as this interface reports them per profile.
  LONG enabledProfiles = NET_FW_PROFILE2_ALL;

  // Always reports the private profile as current, whatever enabledProfiles holds.
  HRESULT STDMETHODCALLTYPE get_CurrentProfileTypes(LONG* p) override {
    *p = NET_FW_PROFILE2_PRIVATE;
    return S_OK;
  }
  // A bitwise test: with enabledProfiles set to NET_FW_PROFILE2_DOMAIN alone, asking for PRIVATE
  // yields VARIANT_FALSE; a combined mask is true when any bit overlaps.
  HRESULT STDMETHODCALLTYPE get_FirewallEnabled(NET_FW_PROFILE_TYPE2 p, VARIANT_BOOL* on) override {
    *on = (enabledProfiles & p) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Hands out the same table on every call with an added reference, so rules added through one
  // result show through the next.
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override {
    rules_->AddRef();
    *out = rules_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_FirewallEnabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ExcludedInterfaces(NET_FW_PROFILE_TYPE2, VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BlockAllInboundTraffic(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_NotificationsDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_UnicastResponsesToMulticastBroadcastDisabled(NET_FW_PROFILE_TYPE2, VARIANT_BOOL) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ServiceRestriction(INetFwServiceRestriction**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableRuleGroup(LONG, BSTR, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRuleGroupEnabled(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RestoreLocalFirewallDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultInboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultOutboundAction(NET_FW_PROFILE_TYPE2, NET_FW_ACTION) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsRuleGroupCurrentlyEnabled(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LocalPolicyModifyState(NET_FW_MODIFY_STATE*) override { return E_NOTIMPL; }

private:
  Rules* rules_;
};

// The factory the module is given: one table, one policy over it.
class Firewall : public FirewallComFactory {
public:
  // policy is built after rules because the members are declared in that order; the Firewall owns
  // one reference to each.
  Firewall() : rules(new Rules), policy(new Policy(rules)) {}
  ~Firewall() override {
    // The policy goes first; its reference keeps the table alive until then.
    policy->Release();
    rules->Release();
  }
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  Rules* rules;
  Policy* policy;
  // Managers, their policies and their profiles refer to this member, so none of them may outlive
  // the Firewall.
  CurrentProfile currentProfile;
  HRESULT createManagerResult = S_OK;
  HRESULT createPolicyResult = S_OK;
  // Counts only successful CreatePolicy calls.
  int policiesMade = 0;

  HRESULT CreateManager(INetFwMgr** out) override {
    if (FAILED(createManagerResult)) return createManagerResult;
    *out = new Manager(currentProfile);
    return S_OK;
  }
  HRESULT CreatePolicy(INetFwPolicy2** out) override {
    if (FAILED(createPolicyResult)) return createPolicyResult;
    ++policiesMade;
    // Every call returns the same policy object, with a new reference for the caller.
    policy->AddRef();
    *out = policy;
    return S_OK;
  }
  HRESULT CreateRule(INetFwRule** out) override {
    *out = new Rule;
    return S_OK;
  }
  // A rule in the table with these values.
  Rule* Put(const std::wstring& name, const std::wstring& app, LONG protocol, LONG profiles, bool enabled,
            NET_FW_ACTION action, const std::wstring& description = L"") {
    // The rule's single reference passes to the table; the returned pointer is borrowed and stays
    // valid while the rule is in the table.
    Rule* r = new Rule;
    r->name = name;
    r->app = app;
    r->protocol = protocol;
    r->profiles = profiles;
    r->enabled = enabled;
    r->action = action;
    r->description = description;
    return rules->Put(r);
  }
};

}  // namespace fakefw
