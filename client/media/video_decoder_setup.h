// Installing and opening the video pin's decoder for a DecoderMode, with the
// fallback to the other kind: a hardware mode whose decoder cannot be opened
// falls back to software (-1), a software decoder that cannot be opened falls
// back to automatic hardware (0). The mode in use is reported back.
#pragma once

#include "client/media/ff_decoder.h"

class COutputPinVideo;

// Makes sure the pin's decoder is the one for mode: when the pin's
// installed decoder mode differs, the old decoder is closed and deleted and a new one
// installed (software below 0, hardware otherwise); then the pin gets the
// configuration block (may be null).
void InstallVideoDecoder(COutputPinVideo& pin, DecoderMode mode, const void* extraData, int extraDataSize);

// Installs the decoder for *mode and sets the pin's output format (RGB24 for
// software, NV12 for hardware, RGB24 from hardware for an odd width or
// height) for width x height; when that cannot be
// opened, the other kind is tried. On return *mode is the mode in use
// (changed after a fallback). False when neither could be opened. Failures
// are logged ("Create sw video decoder failed - ", "Create hw video decoder
// failed - ", "Create video decoder failed - " followed by the mode).
bool OpenVideoDecoder(COutputPinVideo& pin, DecoderMode* mode, int width, int height, const void* extraData,
                      int extraDataSize);
