// A silent AAC frame for an AAC configuration: one raw_data_block whose
// channel elements carry no spectral data, which a decoder turns into one
// frame of zero samples. The recording puts it where the phone's sound has a
// gap, and after the sound's end to make it as long as the picture, so that
// the sound in a file stays at the picture's time.
//
// Plain C++ with no platform header; builds natively too.
#pragma once

#include <cstdint>
#include <vector>

#include "client/media/aac_config.h"

// Fills `frame` with the silent frame for `config`: for each channel element
// of its standard layout (channel configurations 1 to 7) an element with
// the long window and no scale factor bands, then the end element. False
// (and `frame` empty) for a layout given in the stream (configuration 0) or
// an object type whose frames this does not describe (only AAC Main, LC and
// LTP cores, with or without SBR/PS, have one).
bool MakeSilentAacFrame(const AacConfig& config, std::vector<uint8_t>* frame);
