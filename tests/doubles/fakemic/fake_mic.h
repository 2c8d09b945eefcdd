// Stand-in for the virtual microphone driver and the Core Audio objects in
// front of it (Wine answers IDeviceTopology with "unsupported", so the real
// ones cannot be reached here):
//
//   FakeMicDriver     the driver: the IKsControl of an audio adapter that
//                     answers KSPROPSETID_Auvra. It answers the format
//                     request with its format (or any bytes a test gives it)
//                     and keeps every PCM block it is sent. Requests that break
//                     the property set's contract (wrong set, node, flags,
//                     a data length that disagrees with the block's count)
//                     are refused and counted.
//   FakeAudioSystem   a Core Audio device enumerator listing capture
//                     endpoints, each with the topology a real endpoint has:
//                     connector 0 connected to a part of the adapter's
//                     topology, whose device offers the driver's IKsControl.
//                     Each step can be made to fail.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>  // before devicetopology.h: its kernel-streaming types come first otherwise
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <wrl/client.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class FakeMicDriver : public IKsControl {
public:
  // A driver whose node is nodeId, answering format.
  static Microsoft::WRL::ComPtr<FakeMicDriver> Create(UINT nodeId, const WAVEFORMATEX& format);
  virtual ~FakeMicDriver() = default;

  // IUnknown, IKsControl
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG propertyLength, void* data, ULONG dataLength,
                          ULONG* returned) override;
  STDMETHODIMP KsMethod(PKSMETHOD, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP KsEvent(PKSEVENT, ULONG, void*, ULONG, ULONG*) override { return E_NOTIMPL; }

  // The format answer: these bytes (at most 18 are copied), that many
  // reported as returned, and that result.
  void SetFormatAnswer(const void* bytes, ULONG size, HRESULT result = S_OK);
  // The result of data requests (the blocks are kept either way).
  void SetDataResult(HRESULT result);

  // What the driver was sent.
  std::vector<uint8_t> Pcm();                // every block's payload, in order
  std::vector<int32_t> BlockCounts();        // each block's count
  int FormatRequests();
  int BadRequests();                         // refused for breaking the contract

private:
  FakeMicDriver(UINT nodeId, const WAVEFORMATEX& format);

  volatile LONG ref_ = 1;
  const UINT nodeId_;
  std::mutex mutex_;
  uint8_t answer_[18] = {};
  ULONG answered_ = 18;
  HRESULT formatResult_ = S_OK;
  HRESULT dataResult_ = S_OK;
  std::vector<uint8_t> pcm_;
  std::vector<int32_t> counts_;
  int formatRequests_ = 0;
  int badRequests_ = 0;
};

// One capture endpoint of the stand-in Core Audio.
struct FakeEndpointSpec {
  std::wstring name = L"Microphone";
  bool hasName = true;                       // false: no readable friendly name
  std::wstring id;                           // the endpoint id; made up when empty
  UINT localId = 0x10003;                    // of the adapter part connected to it
  // The adapter's driver; null: an ordinary microphone, whose adapter
  // answers no Auvra request.
  Microsoft::WRL::ComPtr<FakeMicDriver> driver;
  HRESULT topologyResult = S_OK;             // IMMDevice::Activate for IDeviceTopology
  HRESULT localIdResult = S_OK;              // IPart::GetLocalId
  HRESULT controlResult = S_OK;              // the adapter's Activate for IKsControl
};

class FakeAudioSystem {
public:
  FakeAudioSystem();
  ~FakeAudioSystem();

  // Appends a capture endpoint (active) in enumeration order.
  void AddCaptureEndpoint(const FakeEndpointSpec& spec);
  // Appends a virtual microphone with that driver, its part's local id
  // being localId.
  void AddMicrophone(Microsoft::WRL::ComPtr<FakeMicDriver> driver, UINT localId);
  // The device enumerator to give the writer (one reference).
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> Enumerator();

private:
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
};

// A PCM format (derived fields filled in).
WAVEFORMATEX FakePcmFormat(int channels, int rate, int bits);
