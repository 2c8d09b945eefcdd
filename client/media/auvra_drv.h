// AuvraDrv: the virtual microphone writer. It lists the virtual microphone
// driver's capture endpoints (those whose adapter answers the
// KSPROPSETID_Auvra format request), keeps each one's own device format,
// converts the phone's PCM to the selected device's format with
// AudioResampler when the two differ, and sends each block to the driver as
// one KSPROPERTY_AUVRA_DATA request.
//
// Calling order, as the audio graph and its pin use it: Enumerate on a fresh
// writer; SelectDevice; SetInputFormat with the phone's PCM format; Write for
// each decoded block on the pin's streaming thread; Reset when the pin goes.
// Enumerate appends, so listing again needs Reset first. Everything but
// Write runs while the graph is built or torn down, never beside Write; the
// writer holds no lock.
//
// The devices come from a Core Audio device enumerator: the system's
// (created by Enumerate), or one given at construction (a stand-in in tests).
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>  // before devicetopology.h: its kernel-streaming types come first otherwise
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/media/audio_resampler.h"
#include "client/media/pin_sinks.h"

// One virtual microphone.
struct AuvraDevice {
  std::wstring friendlyName;
  UINT nodeId = 0;
  Microsoft::WRL::ComPtr<IKsControl> control;  // the adapter device's
  Microsoft::WRL::ComPtr<IMMDevice> endpoint;  // the capture endpoint
  // The device's own format (PCM with the answer's channels, rate and bits);
  // all zero when the answer describes no PCM the writer can produce.
  WAVEFORMATEX format{};
};

class AuvraDrv : public PcmWriter {
public:
  static constexpr int kInitialCapacity = 16384;
  // The longest block Write takes, before and after resampling.
  static constexpr int kMaxBlockBytes = 8 * 1024 * 1024;

  // devices: the device enumerator to list endpoints with; null for the
  // system's.
  explicit AuvraDrv(IMMDeviceEnumerator* devices = nullptr);
  ~AuvraDrv() override;
  AuvraDrv(const AuvraDrv&) = delete;
  AuvraDrv& operator=(const AuvraDrv&) = delete;

  // Appends every virtual microphone found, in endpoint order; true when
  // the list is not empty afterwards.
  bool Enumerate();
  // Frees the resampler and every device; the list is empty afterwards.
  void Reset();
  // True and selected when index lies within the list; false and nothing
  // changes otherwise. The resampler follows the new device's format.
  bool SelectDevice(int index);
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  const AuvraDevice* Device(int index) const;
  int SelectedDevice() const { return selected_; }

  // The PCM format Write will be given: sets up or drops the resampler.
  void SetInputFormat(const WAVEFORMATEX* format) override;
  // One block of len bytes in the input format to the selected device (the
  // first when the selection lies outside the list). True when the driver
  // accepted it. False with no device, a negative length, a null block with
  // a length, or a block longer than kMaxBlockBytes.
  bool Write(const uint8_t* pcm, int len) override;

  bool IsResampling() const { return resampler_ != nullptr; }
  const WAVEFORMATEX& InputFormat() const { return inputFormat_; }
  // Payload bytes the block buffer holds now.
  size_t BlockCapacity() const { return capacity_; }

private:
  void SetUpResampler();

  WAVEFORMATEX inputFormat_{};
  int selected_ = 0;
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
  std::vector<std::unique_ptr<AuvraDevice>> devices_;
  std::unique_ptr<uint8_t[]> block_;  // int32 count, then the payload
  size_t capacity_ = 0;
  std::unique_ptr<AudioResampler> resampler_;
  std::vector<uint8_t> converted_;
};

// Whether a WAVEFORMATEX describes PCM the writer and the resampler handle:
// 1 to 8 channels, 1 000 to 768 000 Hz, 8, 16, 24 or 32 bits.
bool IsUsablePcmFormat(const WAVEFORMATEX& format);
