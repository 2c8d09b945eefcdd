/*
 * Keeps the codec configuration block and hands a zero-padded copy of it to a codec context;
 * subclasses call AttachExtraData before avcodec_open2.
 */
#include "client/media/ff_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

FFDecoder::~FFDecoder() = default;

int FFDecoder::WritePicture(uint8_t*, int) { return 0; }

void FFDecoder::SetExtraData(const void* bytes, int len) {
  if (len > 0 && bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    extraData_.assign(b, b + len);
  } else {
    extraData_.clear();
    extraData_.shrink_to_fit();
  }
}

bool FFDecoder::AttachExtraData(AVCodecContext* context) const {
  // With no block set, the context is left untouched.
  if (extraData_.empty()) return true;
  auto* copy = static_cast<uint8_t*>(av_mallocz(extraData_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!copy) return false;
  memcpy(copy, extraData_.data(), extraData_.size());
  // Any block the context already held is freed first.
  av_freep(&context->extradata);
  context->extradata = copy;  // the context frees it
  context->extradata_size = static_cast<int>(extraData_.size());
  return true;
}
