// A push source for the renderer tests: one output pin offering exactly one
// video type, delivering a list of sample payloads (each with its own actual
// data length, no time stamps) and then the end of the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dshow/baseclasses.h"

namespace rtest {

// A video type of subtype with a VIDEOINFOHEADER (or VIDEOINFOHEADER2) whose
// bitmap header carries width and height.
CMediaType VideoType(const GUID& subtype, int width, int height, bool videoInfo2 = false);

class FrameSource : public CSource {
public:
  // A source with a reference held by the caller (Release it).
  static IBaseFilter* Create(const CMediaType& type, std::vector<std::vector<uint8_t>> payloads);

private:
  FrameSource(const CMediaType& type, std::vector<std::vector<uint8_t>> payloads, HRESULT* phr);
  class Pin;
  friend class Pin;
  CMediaType type_;
  std::vector<std::vector<uint8_t>> payloads_;
};

}  // namespace rtest
