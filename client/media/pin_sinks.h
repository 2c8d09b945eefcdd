// What the live source filter's audio pin hands its PCM to besides the graph:
//   PcmWriter       the virtual microphone writer: with a microphone
//                   selected, the audio pin's PCM goes here instead of into
//                   the sample
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

class PcmWriter {
public:
  virtual ~PcmWriter() = default;
  virtual void SetInputFormat(const WAVEFORMATEX* format) = 0;
  // True when the block was taken; the pin goes on with the next block either
  // way.
  virtual bool Write(const uint8_t* pcm, int size) = 0;
};
