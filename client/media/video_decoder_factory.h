// The factory of the video pin's decoders: the one place that knows every
// kind of video decoder.
#pragma once

#include <memory>

#include "client/media/ff_decoder.h"

// A new, unopened video decoder for mode: FFVideoDecoder below 0,
// FFHWVideoDecoder otherwise.
std::unique_ptr<FFDecoder> CreateVideoDecoder(DecoderMode mode);
