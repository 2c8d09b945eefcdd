/*
 * Drives the virtual microphone driver: Enumerate keeps each capture endpoint that answers the
 * probe, with its KS control, node id and device format; SetInputFormat and SelectDevice rebuild a
 * resampler when the input's format differs from the chosen device's; Write converts if needed and
 * sends one count-prefixed block through a KS property set.
 */
#include "client/media/auvra_drv.h"

#include <cstring>

#include "client/media/auvra_endpoint.h"

using Microsoft::WRL::ComPtr;

namespace {

WAVEFORMATEX PcmFormat(WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  // 24-bit stereo gives an alignment of 6 and, at 48000 Hz, 288000 bytes a second.
  f.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  f.cbSize = 0;
  return f;
}

// The device format from the driver's answer: channels at byte 2, rate at 4,
// bits at 14 of a WAVEFORMATEX; the tag and the derived fields are not
// trusted. All zero when the answer is short or describes no usable PCM.
WAVEFORMATEX DeviceFormatFromAnswer(const AuvraEndpointProbe& probe) {
  // 16 bytes are needed to reach the bits field at offsets 14 and 15.
  if (probe.answered < 16) return WAVEFORMATEX{};
  WORD channels, bits;
  DWORD rate;
  memcpy(&channels, probe.answer + 2, 2);
  memcpy(&rate, probe.answer + 4, 4);
  memcpy(&bits, probe.answer + 14, 2);
  const WAVEFORMATEX f = PcmFormat(channels, rate, bits);
  // An all-zero format fails IsUsablePcmFormat later, so that device gets no resampler.
  return IsUsablePcmFormat(f) ? f : WAVEFORMATEX{};
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels && a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

bool IsUsablePcmFormat(const WAVEFORMATEX& f) {
  if (f.nChannels < 1 || f.nChannels > 8) return false;
  if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 768000) return false;
  return f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32;
}

AuvraDrv::AuvraDrv(IMMDeviceEnumerator* devices)
    : enumerator_(devices), block_(new uint8_t[kInitialCapacity + sizeof(AuvraDataBlock)]), capacity_(kInitialCapacity) {}

AuvraDrv::~AuvraDrv() { Reset(); }

bool AuvraDrv::Enumerate() {
  ComPtr<IMMDeviceEnumerator> devices = enumerator_;
  if (!devices &&
      FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices)))) {
    // Devices already listed are kept and new ones appended; Reset clears them for a fresh list.
    return !devices_.empty();
  }
  ComPtr<IMMDeviceCollection> endpoints;
  UINT count = 0;
  if (!devices || FAILED(devices->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &endpoints)) || !endpoints ||
      FAILED(endpoints->GetCount(&count))) {
    return !devices_.empty();
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> endpoint;
    if (FAILED(endpoints->Item(i, &endpoint)) || !endpoint) continue;
    auto device = std::make_unique<AuvraDevice>();
    // Unnamed endpoints and ones whose probe fails are left out.
    if (!ReadEndpointName(endpoint.Get(), &device->friendlyName)) continue;
    AuvraEndpointProbe probe;
    if (FAILED(ProbeAuvraEndpoint(devices.Get(), endpoint.Get(), &probe))) continue;
    device->nodeId = probe.nodeId;
    device->control = probe.control;
    device->endpoint = endpoint;
    device->format = DeviceFormatFromAnswer(probe);
    devices_.push_back(std::move(device));
  }
  return !devices_.empty();
}

void AuvraDrv::Reset() {
  // selected_ is kept; Write and SetUpResampler fall back to device 0 when it no longer points
  // into the list.
  resampler_.reset();
  devices_.clear();
}

const AuvraDevice* AuvraDrv::Device(int index) const {
  return index >= 0 && index < DeviceCount() ? devices_[static_cast<size_t>(index)].get() : nullptr;
}

bool AuvraDrv::SelectDevice(int index) {
  if (index < 0 || index >= DeviceCount()) return false;
  const bool changed = index != selected_;
  selected_ = index;
  // The resampler is rebuilt only on a real change and only once an input format is known
  // (nChannels nonzero).
  if (changed && inputFormat_.nChannels != 0) SetUpResampler();
  return true;
}

void AuvraDrv::SetInputFormat(const WAVEFORMATEX* format) {
  if (!format) return;
  memcpy(&inputFormat_, format, sizeof inputFormat_);
  // Only the base structure is copied, so cbSize is zeroed to match.
  inputFormat_.cbSize = 0;
  SetUpResampler();
}

void AuvraDrv::SetUpResampler() {
  resampler_.reset();
  const AuvraDevice* device = Device(selected_);
  // Same fallback to device 0 as Write, so the converter matches the device written to.
  if (!device) device = Device(0);
  if (!device) return;
  const WAVEFORMATEX& out = device->format;
  // A device whose format cannot be produced gets the blocks unchanged, as
  // does one whose format is the input's.
  if (!IsUsablePcmFormat(out) || !IsUsablePcmFormat(inputFormat_) || SameFormat(inputFormat_, out)) return;
  const WAVEFORMATEX in = PcmFormat(inputFormat_.nChannels, inputFormat_.nSamplesPerSec, inputFormat_.wBitsPerSample);
  auto resampler = std::make_unique<AudioResampler>();
  if (SUCCEEDED(resampler->Open(&in, &out))) resampler_ = std::move(resampler);
}

bool AuvraDrv::Write(const uint8_t* pcm, int len) {
  if (devices_.empty()) return false;
  if (len < 0 || len > kMaxBlockBytes || (len > 0 && !pcm)) return false;
  // An out-of-range selection writes to device 0; devices_ is non-empty here.
  AuvraDevice* device = devices_[selected_ >= 0 && selected_ < DeviceCount() ? size_t(selected_) : 0].get();
  const uint8_t* payload = pcm;
  size_t size = static_cast<size_t>(len);
  if (resampler_ && pcm) {
    converted_.clear();
    // A failed conversion sends a block with count 0, not the unconverted input.
    if (FAILED(resampler_->Convert(pcm, len, &converted_, kMaxBlockBytes))) converted_.clear();
    payload = converted_.data();
    size = converted_.size();
  }
  if (size > capacity_) {
    // Grows to twice the block, never shrinks.
    const size_t capacity = 2 * size;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity + sizeof(AuvraDataBlock)]);
    if (!block) return false;
    block_ = std::move(block);
    capacity_ = capacity;
  }
  const int32_t count = static_cast<int32_t>(size);
  // The byte count goes in the block's first four bytes and the payload after
  // sizeof(AuvraDataBlock).
  memcpy(block_.get(), &count, sizeof count);
  if (size > 0) memcpy(block_.get() + sizeof(AuvraDataBlock), payload, size);
  AuvraNodeProperty request = MakeAuvraRequest(KSPROPERTY_AUVRA_DATA, kAuvraSet, device->nodeId);
  ULONG returned = 0;
  // True only when the driver accepts the property set; the length covers header and payload.
  return SUCCEEDED(device->control->KsProperty(reinterpret_cast<PKSPROPERTY>(&request), sizeof request, block_.get(),
                                               static_cast<ULONG>(size + sizeof(AuvraDataBlock)), &returned));
}
