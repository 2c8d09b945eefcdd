// Reads an MPEG-4 AudioSpecificConfig (the AAC configuration block that opens
// a phone's audio stream) far enough to tell it from a raw AAC frame and to
// learn its rates and channels. The bytes come from the phone; nothing is read
// past the block. No windows.h here: builds natively too.
#pragma once

#include <cstddef>
#include <cstdint>

struct AacConfig {
  int objectType = 0;        // 2 = AAC-LC; the core type when SBR/PS is signalled
  int sampleRate = 0;        // core sampling rate in Hz
  int channelConfig = 0;     // 0 = given elsewhere, 1..7 standard layouts
  int extSampleRate = 0;     // output rate with SBR, else 0
  bool sbr = false;          // explicit SBR (HE-AAC) signalling
  bool ps = false;           // explicit parametric stereo (HE-AAC v2) signalling
};

// True when data[0..size) is a plausible AudioSpecificConfig of the AAC family
// (Main, LC, SSR, LTP, with or without explicit SBR/PS) of at most 16 bytes.
bool ParseAudioSpecificConfig(const uint8_t* data, size_t size, AacConfig* config);
