// Reading a tone back out of PCM: one channel of interleaved integer PCM as
// doubles, the frequency of its strongest tone near a guess (a Goertzel
// scan), and its RMS level. Used by the microphone tests that check what
// reached the stand-in driver.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// One channel of PCM as doubles in -1..1 (8, 16, 24 or 32-bit integer samples).
std::vector<double> PcmChannel(const std::vector<uint8_t>& pcm, const WAVEFORMATEX& f, int channel);

// Frequency of the strongest tone within 20 % of guess, in 1 Hz steps, over
// the samples after skip.
double ToneFrequency(const std::vector<double>& x, int rate, double guess, size_t skip);

// RMS of the samples after skip (0 when there are none).
double Rms(const std::vector<double>& x, size_t skip);
