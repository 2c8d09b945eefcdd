// AudioDeviceEnumerator: the places the phone's sound can go, as the tray
// menu lists them: first the virtual microphones (capture endpoints whose
// adapter answers the virtual microphone driver's format request, numbered
// 1, 2, ... in endpoint order), then the active speaker (render) endpoints,
// then the entry for no sound, which is always there.
//
// An entry names its endpoint by id. The virtual microphone writer finds
// the chosen microphone by that id, not by its number: the number only
// says the microphone's place when the list was made.
//
// The endpoints come from a Core Audio device enumerator: the system's, or
// one given at construction (a stand-in in tests). UI thread only, with COM
// initialised; the list holds what the last Refresh found.
#pragma once

#include <windows.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum AudioDeviceKind : int32_t {
  kAudioSpeaker = 0,
  kAudioVirtualMicrophone = 1,
  kAudioNoSound = 2,
};

// The endpoint id of the entry for no sound.
constexpr const wchar_t* kNoSoundEndpointId = L"mute";

struct AudioDeviceEntry {
  std::wstring text;        // shown in the menu
  std::wstring endpointId;  // IMMDevice::GetId, or kNoSoundEndpointId
  int32_t number = 0;       // 1, 2, ... for the virtual microphones, else 0
  int32_t kind = kAudioSpeaker;
};

class AudioDeviceEnumerator {
public:
  // devices: the device enumerator to list endpoints with; null for the
  // system's (created at each refresh).
  explicit AudioDeviceEnumerator(IMMDeviceEnumerator* devices = nullptr);
  virtual ~AudioDeviceEnumerator();
  AudioDeviceEnumerator(const AudioDeviceEnumerator&) = delete;
  AudioDeviceEnumerator& operator=(const AudioDeviceEnumerator&) = delete;

  // Rebuilds the list; noSoundText is the text of the entry for no sound.
  // Endpoints that fail a step are left out; the entry for no sound is added
  // even when no endpoint can be listed.
  void Refresh(const std::wstring& noSoundText);
  // Appends the virtual microphones ("name #n").
  void EnumerateAuvraDevices();

  int Count() const { return static_cast<int>(entries_.size()); }
  // Entry `index`; null outside the list.
  const AudioDeviceEntry* Entry(int index) const;

private:
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> Devices() const;
  void AppendSpeakers(IMMDeviceEnumerator* devices);

  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> given_;
  std::vector<std::unique_ptr<AudioDeviceEntry>> entries_;
};
