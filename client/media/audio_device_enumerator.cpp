/*
 * Builds the tray menu's list of audio destinations from Core Audio: capture endpoints that pass
 * the virtual microphone probe, then active render endpoints, then a fixed no-sound entry. Each
 * Refresh discards the old entries and lists again, using the given enumerator or a new system
 * one.
 */
#include "client/media/audio_device_enumerator.h"

#include <objbase.h>

#include <utility>

#include "client/media/auvra_endpoint.h"

using Microsoft::WRL::ComPtr;

namespace {

// The endpoint's id; empty when it cannot be read.
std::wstring EndpointId(IMMDevice* endpoint) {
  LPWSTR id = nullptr;
  std::wstring text;
  if (SUCCEEDED(endpoint->GetId(&id)) && id) text = id;
  // Freed on every path; CoTaskMemFree accepts the null left when GetId fails.
  CoTaskMemFree(id);
  return text;
}

}  // namespace

AudioDeviceEnumerator::AudioDeviceEnumerator(IMMDeviceEnumerator* devices) : given_(devices) {}

AudioDeviceEnumerator::~AudioDeviceEnumerator() = default;

const AudioDeviceEntry* AudioDeviceEnumerator::Entry(int index) const {
  // The pointer is owned by entries_ and becomes invalid at the next Refresh, which clears the
  // list.
  return index >= 0 && index < Count() ? entries_[static_cast<size_t>(index)].get() : nullptr;
}

ComPtr<IMMDeviceEnumerator> AudioDeviceEnumerator::Devices() const {
  // Without a given enumerator each call creates a new system one; null when creation fails.
  if (given_) return given_;
  ComPtr<IMMDeviceEnumerator> devices;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices))))
    devices.Reset();
  return devices;
}

void AudioDeviceEnumerator::Refresh(const std::wstring& noSoundText) {
  entries_.clear();
  EnumerateAuvraDevices();
  if (ComPtr<IMMDeviceEnumerator> devices = Devices()) AppendSpeakers(devices.Get());
  // Added after both lists so it is always last, even when Devices() returns null.
  auto none = std::make_unique<AudioDeviceEntry>();
  none->text = noSoundText;
  none->endpointId = kNoSoundEndpointId;
  none->kind = kAudioNoSound;
  entries_.push_back(std::move(none));
}

void AudioDeviceEnumerator::AppendSpeakers(IMMDeviceEnumerator* devices) {
  ComPtr<IMMDeviceCollection> endpoints;
  UINT count = 0;
  if (FAILED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &endpoints)) || !endpoints ||
      FAILED(endpoints->GetCount(&count))) {
    return;
  }
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> endpoint;
    std::wstring name;
    if (FAILED(endpoints->Item(i, &endpoint)) || !endpoint || !ReadEndpointName(endpoint.Get(), &name)) continue;
    std::wstring id = EndpointId(endpoint.Get());
    // Speakers without an id are left out, since entries name their endpoint by id.
    if (id.empty()) continue;
    auto entry = std::make_unique<AudioDeviceEntry>();
    entry->text = std::move(name);
    entry->endpointId = std::move(id);
    entry->kind = kAudioSpeaker;
    entries_.push_back(std::move(entry));
  }
}

void AudioDeviceEnumerator::EnumerateAuvraDevices() {
  ComPtr<IMMDeviceEnumerator> devices = Devices();
  if (!devices) return;
  ComPtr<IMMDeviceCollection> endpoints;
  UINT count = 0;
  if (FAILED(devices->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &endpoints)) || !endpoints ||
      FAILED(endpoints->GetCount(&count))) {
    return;
  }
  int number = 1;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> endpoint;
    std::wstring name;
    if (FAILED(endpoints->Item(i, &endpoint)) || !endpoint || !ReadEndpointName(endpoint.Get(), &name)) continue;
    AuvraEndpointProbe probe;
    // Endpoints that fail the probe are skipped without taking a number: with three capture
    // endpoints and the middle one failing, the others become #1 and #2.
    if (FAILED(ProbeAuvraEndpoint(devices.Get(), endpoint.Get(), &probe))) continue;
    auto entry = std::make_unique<AudioDeviceEntry>();
    entry->text = name + L" #" + std::to_wstring(number);
    entry->endpointId = EndpointId(endpoint.Get());
    entry->number = number;
    entry->kind = kAudioVirtualMicrophone;
    entries_.push_back(std::move(entry));
    ++number;
  }
}
