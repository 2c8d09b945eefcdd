// What the live source filter's pins hand their packets and PCM to besides
// the graph:
//   PacketRecorder  the media renderer's recording state: every packet is
//                   offered to it exactly as queued, before it is decoded
//   PcmWriter       the virtual microphone writer: with a microphone
//                   selected, the audio pin's PCM goes here instead of into
//                   the sample
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

class PacketRecorder {
public:
  virtual ~PacketRecorder() = default;
  virtual void RecordVideoPacket(const uint8_t* data, int size) = 0;
  virtual void RecordAudioPacket(const uint8_t* data, int size) = 0;
};

class PcmWriter {
public:
  virtual ~PcmWriter() = default;
  virtual void SetInputFormat(const WAVEFORMATEX* format) = 0;
  // True when the block was taken; the pin goes on with the next block either
  // way.
  virtual bool Write(const uint8_t* pcm, int size) = 0;
};
