/*
 * The mode's sign picks the decoder; every non-negative mode, 0 included, is passed on to
 * FFHWVideoDecoder.
 */
#include "client/media/video_decoder_factory.h"

#include "client/media/ff_hw_video_decoder.h"
#include "client/media/ff_video_decoder.h"

std::unique_ptr<FFDecoder> CreateVideoDecoder(DecoderMode mode) {
  if (mode < 0) return std::make_unique<FFVideoDecoder>();
  return std::make_unique<FFHWVideoDecoder>(mode);
}
