// IKestraRenderer: the custom interface of the shared-memory renderer
// "Tavro Video Renderer". Each call stores one frame, unchanged, in the
// shared frame memory from which every camera application reads.
//
//   PutFrameRGB24/RGB32/YUY2/NV12 (data, width, height): the pixels as a byte
//     array (VT_ARRAY | VT_UI1), rows packed as the format's rows (RGB24 rows
//     padded to four bytes); width or height 0 clears the picture (no signal).
//   PutFrame (pixels, width, height, stride): a 24-bit picture, rows `stride`
//     bytes apart; a positive height means bottom-up rows.
//
// S_OK also when a frame had to be dropped because the memory was busy;
// E_UNEXPECTED when the shared memory is not available.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

// {D5B84607-FF6D-4DEA-9EBA-310B906A09A0}
inline constexpr IID IID_IKestraRenderer = {
    0xd5b84607, 0xff6d, 0x4dea, {0x9e, 0xba, 0x31, 0x0b, 0x90, 0x6a, 0x09, 0xa0}};

struct IKestraRenderer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE PutFrameRGB24(VARIANT data, int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFrameRGB32(VARIANT data, int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFrameYUY2(VARIANT data, int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFrameNV12(VARIANT data, int width, int height) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutFrame(const BYTE* pixels, int width, int height, int stride) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKestraRenderer, 0xd5b84607, 0xff6d, 0x4dea, 0x9e, 0xba, 0x31, 0x0b, 0x90, 0x6a, 0x09, 0xa0)
#endif
