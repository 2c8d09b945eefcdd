/*
 * Builds, in process, the Core Audio objects a client walks to reach a virtual microphone's
 * driver. FakeAudioSystem::AddCaptureEndpoint pairs an EndpointDevice with an Adapter holding an
 * IKsControl (a FakeMicDriver or a PlainKsControl) and hands both to the FakeEnumerator. The
 * client's path runs from enumerator to endpoint, Activate for IDeviceTopology, connector 0, its
 * peer AdapterPart, that part's topology and device id, GetDevice with that id, and finally the
 * Adapter's Activate for IKsControl. FakeMicDriver::KsProperty checks each request against the
 * property layout, answers the format Get and keeps every PCM block, all under one mutex the test
 * accessors share.
 */
#include "tests/doubles/fakemic/fake_mic.h"

#include <cstring>
#include <memory>

#include "client/media/auvra_ks.h"

using Microsoft::WRL::ComPtr;

namespace {

// A COM object offering the interfaces I..., reference counted; the first
// one answers IUnknown.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
  virtual ~ComObject() = default;

  // IUnknown always maps to the First base, so every query for it yields the same pointer, as COM
  // identity needs.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == __uuidof(IUnknown)) {
      *ppv = static_cast<First*>(this);
    } else {
      // Find walks the interface list at compile time and leaves *ppv null when none matches.
      Find<First, Rest...>(riid, ppv);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&ref_); }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = InterlockedDecrement(&ref_);
    // The destructor is virtual, so deleting through this base runs the derived class's
    // destructor.
    if (n == 0) delete this;
    return n;
  }

private:
  template <class I, class... More>
  void Find(REFIID riid, void** ppv) {
    if (riid == __uuidof(I)) {
      *ppv = static_cast<I*>(this);
      return;
    }
    if constexpr (sizeof...(More) > 0) Find<More...>(riid, ppv);
  }

  // Starts at one so Make can attach a new object without an extra AddRef.
  volatile LONG ref_ = 1;
};

// A new object with its one reference in a ComPtr.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<Args>(args)...));
  return p;
}

HRESULT CopyString(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  // The terminator is copied too; "Auvra" needs 6 wide characters, which is 12 bytes with the
  // two-byte wchar_t of Windows. The caller frees the copy with CoTaskMemFree.
  const size_t bytes = (s.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  memcpy(*out, s.c_str(), bytes);
  return S_OK;
}

// {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 14
const PROPERTYKEY kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

struct Endpoint;

// An ordinary microphone's adapter: no Auvra property set.
class PlainKsControl : public ComObject<IKsControl> {
public:
  STDMETHODIMP KsProperty(PKSPROPERTY, ULONG, void*, ULONG, ULONG*) override {
    // This is the same code FakeMicDriver gives for a request outside the Auvra set, so a client
    // sees an ordinary microphone as one that lacks the set.
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  }
  STDMETHODIMP KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
};

// The audio adapter device behind an endpoint.
class Adapter : public ComObject<IMMDevice> {
public:
  Adapter(std::wstring id, ComPtr<IKsControl> control, HRESULT controlResult)
      : id_(std::move(id)), control_(std::move(control)), controlResult_(controlResult) {}
  const std::wstring& Id() const { return id_; }

  STDMETHODIMP Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != __uuidof(IKsControl)) return E_NOINTERFACE;
    // A forced failure is returned before the control is handed out; on success CopyTo adds a
    // reference for the caller.
    if (FAILED(controlResult_)) return controlResult_;
    return control_.CopyTo(reinterpret_cast<IKsControl**>(ppv));
  }
  STDMETHODIMP OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
  STDMETHODIMP GetId(LPWSTR* id) override { return CopyString(id_, id); }
  STDMETHODIMP GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

private:
  std::wstring id_;
  ComPtr<IKsControl> control_;
  HRESULT controlResult_;
};

// A topology: the adapter's (reached from its part) or the endpoint's (one
// connector).
class Topology : public ComObject<IDeviceTopology> {
public:
  Topology(std::wstring deviceId, ComPtr<IConnector> connector)
      : deviceId_(std::move(deviceId)), connector_(std::move(connector)) {}

  STDMETHODIMP GetConnectorCount(UINT* count) override {
    *count = connector_ ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetConnector(UINT index, IConnector** connector) override {
    if (!connector) return E_POINTER;
    *connector = nullptr;
    if (index != 0 || !connector_) return E_INVALIDARG;
    return connector_.CopyTo(connector);
  }
  STDMETHODIMP GetSubunitCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetSubunit(UINT, ISubUnit**) override { return E_INVALIDARG; }
  STDMETHODIMP GetPartById(UINT, IPart**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDeviceId(LPWSTR* id) override { return CopyString(deviceId_, id); }
  STDMETHODIMP GetSignalPath(IPart*, IPart*, WINBOOL, IPartsList**) override { return E_NOTIMPL; }

private:
  std::wstring deviceId_;
  ComPtr<IConnector> connector_;
};

// The IConnector side of a connector: its kind, direction and peer (none:
// not connected).
template <class Base>
class ConnectorOf : public Base {
public:
  ConnectorOf(ConnectorType type, DataFlow flow, ComPtr<IConnector> peer)
      : type_(type), flow_(flow), peer_(std::move(peer)) {}

  STDMETHODIMP GetType(ConnectorType* type) override {
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP GetDataFlow(DataFlow* flow) override {
    *flow = flow_;
    return S_OK;
  }
  STDMETHODIMP ConnectTo(IConnector*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
  STDMETHODIMP IsConnected(WINBOOL* connected) override {
    *connected = peer_ ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHODIMP GetConnectedTo(IConnector** peer) override {
    if (!peer) return E_POINTER;
    *peer = nullptr;
    // With no peer the answer is E_NOTFOUND and *peer stays null.
    return peer_ ? peer_.CopyTo(peer) : E_NOTFOUND;
  }
  STDMETHODIMP GetConnectorIdConnectedTo(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDeviceIdConnectedTo(LPWSTR*) override { return E_NOTIMPL; }

private:
  ConnectorType type_;
  DataFlow flow_;
  ComPtr<IConnector> peer_;
};

// The adapter's connector part that the endpoint's connector leads to.
class AdapterPart : public ConnectorOf<ComObject<IConnector, IPart>> {
public:
  AdapterPart(std::wstring adapterId, UINT localId, HRESULT localIdResult)
      : ConnectorOf(Physical_Internal, Out, nullptr),
        adapterId_(std::move(adapterId)),
        localId_(localId),
        localIdResult_(localIdResult) {}

  STDMETHODIMP GetName(LPWSTR* name) override { return CopyString(L"Auvra", name); }
  STDMETHODIMP GetLocalId(UINT* id) override {
    if (FAILED(localIdResult_)) return localIdResult_;
    *id = localId_;
    return S_OK;
  }
  STDMETHODIMP GetGlobalId(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPartType(PartType* type) override {
    *type = Connector;
    return S_OK;
  }
  STDMETHODIMP GetSubType(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetControlInterfaceCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetControlInterface(UINT, IControlInterface**) override { return E_INVALIDARG; }
  STDMETHODIMP EnumPartsIncoming(IPartsList**) override { return E_NOTFOUND; }
  STDMETHODIMP EnumPartsOutgoing(IPartsList**) override { return E_NOTFOUND; }
  STDMETHODIMP GetTopologyObjects(IDeviceTopology** topology) override {
    if (!topology) return E_POINTER;
    *topology = Make<Topology>(adapterId_, nullptr).Detach();
    return S_OK;
  }
  STDMETHODIMP Activate(DWORD, REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP RegisterControlChangeCallback(REFGUID, IControlChangeNotify*) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterControlChangeCallback(IControlChangeNotify*) override { return E_NOTIMPL; }

private:
  std::wstring adapterId_;
  UINT localId_;
  HRESULT localIdResult_;
};

// The endpoint's own connector, connected to the adapter's part.
using EndpointConnector = ConnectorOf<ComObject<IConnector>>;

// A capture endpoint: the device and its property store.
class EndpointDevice : public ComObject<IMMDevice, IPropertyStore> {
public:
  EndpointDevice(FakeEndpointSpec spec, std::wstring adapterId) : spec_(std::move(spec)), adapterId_(adapterId) {}

  // IMMDevice
  STDMETHODIMP Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != __uuidof(IDeviceTopology)) return E_NOINTERFACE;
    if (FAILED(spec_.topologyResult)) return spec_.topologyResult;
    // The chain is built anew on each call: the connector's peer ComPtr holds the part and the
    // topology holds the connector, so when the local ComPtrs go out of scope the returned
    // topology owns the whole chain.
    auto part = Make<AdapterPart>(adapterId_, spec_.localId, spec_.localIdResult);
    auto connector = Make<EndpointConnector>(Software_IO, In, ComPtr<IConnector>(part.Get()));
    *ppv = static_cast<IDeviceTopology*>(Make<Topology>(spec_.id, ComPtr<IConnector>(connector.Get())).Detach());
    return S_OK;
  }
  STDMETHODIMP OpenPropertyStore(DWORD, IPropertyStore** store) override {
    if (!store) return E_POINTER;
    *store = static_cast<IPropertyStore*>(this);
    // The endpoint is its own property store, so the store shares the endpoint's reference count.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP GetId(LPWSTR* id) override { return CopyString(spec_.id, id); }
  STDMETHODIMP GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
  // IPropertyStore
  STDMETHODIMP GetCount(DWORD* count) override {
    *count = spec_.hasName ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override {
    if (index != 0 || !spec_.hasName) return E_INVALIDARG;
    *key = kFriendlyNameKey;
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    PropVariantInit(value);
    // An unknown key, or an endpoint without a name, gives an empty value and still succeeds.
    if (!spec_.hasName || !IsEqualPropertyKey(key, kFriendlyNameKey)) return S_OK;  // VT_EMPTY
    value->vt = VT_LPWSTR;
    // The string comes from CoTaskMemAlloc, so PropVariantClear can free it.
    return CopyString(spec_.name, &value->pwszVal);
  }
  // The store is read-only: writes and commits are refused.
  STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Commit() override { return STG_E_ACCESSDENIED; }

private:
  FakeEndpointSpec spec_;
  std::wstring adapterId_;
};

class Collection : public ComObject<IMMDeviceCollection> {
public:
  explicit Collection(std::vector<ComPtr<IMMDevice>> devices) : devices_(std::move(devices)) {}
  STDMETHODIMP GetCount(UINT* count) override {
    *count = static_cast<UINT>(devices_.size());
    return S_OK;
  }
  STDMETHODIMP Item(UINT index, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    // An index past the end returns E_INVALIDARG with *device left null.
    if (index >= devices_.size()) return E_INVALIDARG;
    return devices_[index].CopyTo(device);
  }

private:
  std::vector<ComPtr<IMMDevice>> devices_;
};

class FakeEnumerator : public ComObject<IMMDeviceEnumerator> {
public:
  void Add(ComPtr<IMMDevice> endpoint, ComPtr<Adapter> adapter) {
    // endpoints_ and adapters_ grow together, one entry per AddCaptureEndpoint.
    endpoints_.push_back(std::move(endpoint));
    adapters_.push_back(std::move(adapter));
  }

  STDMETHODIMP EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** devices) override {
    if (!devices) return E_POINTER;
    std::vector<ComPtr<IMMDevice>> list;
    // Only capture or all flows with the active bit in the mask get the endpoints; any other query
    // still succeeds, with an empty collection.
    if ((flow == eCapture || flow == eAll) && (mask & DEVICE_STATE_ACTIVE)) list = endpoints_;
    *devices = Make<Collection>(std::move(list)).Detach();
    return S_OK;
  }
  STDMETHODIMP GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice**) override { return E_NOTFOUND; }
  STDMETHODIMP GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (!id || !device) return E_POINTER;
    *device = nullptr;
    // Adapters are searched before endpoints, so an id that matches both resolves to the adapter.
    for (auto& a : adapters_) {
      if (a->Id() == id) return ComPtr<IMMDevice>(a.Get()).CopyTo(device);
    }
    for (auto& e : endpoints_) {
      LPWSTR own = nullptr;
      const bool same = SUCCEEDED(e->GetId(&own)) && wcscmp(own, id) == 0;
      // The id string is freed whether or not it matched; CoTaskMemFree ignores null.
      CoTaskMemFree(own);
      if (same) return e.CopyTo(device);
    }
    return E_NOTFOUND;
  }
  STDMETHODIMP RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }

private:
  std::vector<ComPtr<IMMDevice>> endpoints_;
  std::vector<ComPtr<Adapter>> adapters_;
};

}  // namespace

// --- FakeMicDriver -----------------------------------------------------------

ComPtr<FakeMicDriver> FakeMicDriver::Create(UINT nodeId, const WAVEFORMATEX& format) {
  ComPtr<FakeMicDriver> p;
  // The new object already holds one reference, which the ComPtr takes over.
  p.Attach(new FakeMicDriver(nodeId, format));
  return p;
}

FakeMicDriver::FakeMicDriver(UINT nodeId, const WAVEFORMATEX& format) : nodeId_(nodeId) {
  // The format's first 18 bytes are copied, the size answered_ reports by default.
  memcpy(answer_, &format, sizeof answer_);
}

STDMETHODIMP FakeMicDriver::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != __uuidof(IUnknown) && riid != __uuidof(IKsControl)) return E_NOINTERFACE;
  *ppv = static_cast<IKsControl*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) FakeMicDriver::AddRef() { return InterlockedIncrement(&ref_); }

STDMETHODIMP_(ULONG) FakeMicDriver::Release() {
  const ULONG n = InterlockedDecrement(&ref_);
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP FakeMicDriver::KsProperty(PKSPROPERTY property, ULONG propertyLength, void* data, ULONG dataLength,
                                       ULONG* returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zeroed first, so every refusal reports nothing returned.
  if (returned) *returned = 0;
  AuvraNodeProperty request;
  // The property must be exactly one AuvraNodeProperty; it is copied out before its fields are
  // read.
  if (!property || propertyLength != sizeof request) {
    ++badRequests_;
    return E_INVALIDARG;
  }
  memcpy(&request, property, sizeof request);
  // A request for another set is refused without being counted as bad.
  if (memcmp(request.set, &KSPROPSETID_Auvra, sizeof request.set) != 0) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
  if (request.nodeId != nodeId_ || request.reserved != 0) {
    ++badRequests_;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  if (request.id == KSPROPERTY_AUVRA_FORMAT && request.flags == kAuvraGet) {
    ++formatRequests_;
    // The request is counted before a forced result is returned, so failed requests still show in
    // FormatRequests.
    if (FAILED(formatResult_)) return formatResult_;
    // The buffer must take all 18 bytes even when answered_ reports fewer.
    if (!data || dataLength < sizeof answer_) {
      ++badRequests_;
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(data, answer_, sizeof answer_);
    if (returned) *returned = answered_;
    return S_OK;
  }
  if (request.id == KSPROPERTY_AUVRA_DATA && request.flags == kAuvraSet) {
    int32_t count = -1;
    if (data && dataLength >= sizeof count) memcpy(&count, data, sizeof count);
    // The first four bytes hold the count, and the whole length must be count plus four: a count
    // of 6 passes with 10 bytes and fails with 9. A missing or short buffer leaves the count at -1
    // and fails. The sum is taken in 64 bits.
    if (count < 0 || uint64_t(count) + sizeof count != dataLength) {
      ++badRequests_;
      return E_INVALIDARG;
    }
    const uint8_t* pcm = static_cast<const uint8_t*>(data) + sizeof count;
    pcm_.insert(pcm_.end(), pcm, pcm + count);
    counts_.push_back(count);
    if (returned) *returned = dataLength;
    // The block is stored and counted before dataResult_ is returned, so a forced failure still
    // keeps it; a count of 0 stores an empty block.
    return dataResult_;
  }
  // Any other combination of id and flags, including a format Set or a data Get, is counted as
  // bad.
  ++badRequests_;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

void FakeMicDriver::SetFormatAnswer(const void* bytes, ULONG size, HRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero-filling first means a short answer leaves the rest zero: 16 bytes leave bytes 16 and 17
  // at zero and report 16 returned, while 40 bytes are cut to 18.
  memset(answer_, 0, sizeof answer_);
  memcpy(answer_, bytes, size < sizeof answer_ ? size : sizeof answer_);
  answered_ = size < sizeof answer_ ? size : ULONG(sizeof answer_);
  formatResult_ = result;
}

void FakeMicDriver::SetDataResult(HRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  dataResult_ = result;
}

std::vector<uint8_t> FakeMicDriver::Pcm() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The accessors return copies taken under the lock, so a test can read them while KsProperty
  // runs on another thread.
  return pcm_;
}

std::vector<int32_t> FakeMicDriver::BlockCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

int FakeMicDriver::FormatRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return formatRequests_;
}

int FakeMicDriver::BadRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return badRequests_;
}

// --- FakeAudioSystem ---------------------------------------------------------

FakeAudioSystem::FakeAudioSystem() { enumerator_.Attach(new FakeEnumerator()); }

FakeAudioSystem::~FakeAudioSystem() = default;

void FakeAudioSystem::AddCaptureEndpoint(const FakeEndpointSpec& given) {
  auto* enumerator = static_cast<FakeEnumerator*>(enumerator_.Get());
  // The serial is shared by every FakeAudioSystem in the process, so ids made here differ across
  // instances.
  static int serial = 0;
  ++serial;
  FakeEndpointSpec spec = given;
  // Only an empty id is replaced; the adapter id always comes from the serial.
  if (spec.id.empty()) spec.id = L"{0.0.1.00000000}.{fake-capture-" + std::to_wstring(serial) + L"}";
  const std::wstring adapterId = L"\\\\?\\fake#adapter#" + std::to_wstring(serial);
  ComPtr<IKsControl> control;
  if (spec.driver) {
    control = spec.driver;
  } else {
    control = Make<PlainKsControl>();
  }
  auto adapter = Make<Adapter>(adapterId, control, spec.controlResult);
  auto endpoint = Make<EndpointDevice>(spec, adapterId);
  // The static_cast picks the IMMDevice base, since EndpointDevice also derives from
  // IPropertyStore.
  enumerator->Add(ComPtr<IMMDevice>(static_cast<IMMDevice*>(endpoint.Get())), adapter);
}

void FakeAudioSystem::AddMicrophone(ComPtr<FakeMicDriver> driver, UINT localId) {
  // The other fields keep their defaults: named "Microphone", and no forced failures.
  FakeEndpointSpec spec;
  spec.driver = std::move(driver);
  spec.localId = localId;
  AddCaptureEndpoint(spec);
}

// The returned ComPtr is a copy, adding one reference that the caller owns.
ComPtr<IMMDeviceEnumerator> FakeAudioSystem::Enumerator() { return enumerator_; }

WAVEFORMATEX FakePcmFormat(int channels, int rate, int bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(bits);
  // For 2 channels of 16 bits at 48000 Hz this gives 4 bytes per block and 192000 bytes per
  // second; cbSize stays zero from the value initialisation.
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  return f;
}
