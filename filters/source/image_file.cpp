/*
 * Encodes a top-down 24-bit BGR buffer into a file with Windows Imaging Component, choosing the
 * container from the path's extension. SaveRgb24Image checks its arguments and the extension
 * before touching COM. It then builds the factory, file stream, encoder and one frame as a chain
 * in which each step runs only if every step before it succeeded. When the chain fails after the
 * file was opened, the file is deleted.
 */
#include "filters/source/image_file.h"

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cwchar>
#include <cwctype>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

bool ContainerForPath(const wchar_t* path, GUID* container) {
  const wchar_t* dot = std::wcsrchr(path, L'.');
  if (!dot) return false;
  std::wstring ext(dot + 1);
  // Lower-casing makes the match ignore case, so "PHOTO.JPG" picks the JPEG container.
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  if (ext == L"jpg" || ext == L"jpeg" || ext == L"jpe") *container = GUID_ContainerFormatJpeg;
  else if (ext == L"png") *container = GUID_ContainerFormatPng;
  else if (ext == L"bmp") *container = GUID_ContainerFormatBmp;
  else if (ext == L"tif" || ext == L"tiff") *container = GUID_ContainerFormatTiff;
  else if (ext == L"gif") *container = GUID_ContainerFormatGif;
  else return false;
  return true;
}

}  // namespace

bool SaveRgb24Image(const wchar_t* path, const uint8_t* rows, int width, int height, int stride) {
  GUID container;
  // The stride must hold three bytes per pixel, e.g. at least 1920 for a width of 640.
  if (!path || !rows || width <= 0 || height <= 0 || stride < width * 3 || !ContainerForPath(path, &container)) {
    return false;
  }
  // COM may already be joined on this thread; only a call that succeeds here is paired with
  // CoUninitialize below.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool ok = false, opened = false;
  {
    // The objects are released before COM is left again.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> props;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path, GENERIC_WRITE);
    // Remembered so that a failure after this point removes the file the stream opened for
    // writing.
    opened = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(container, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &props);
    if (SUCCEEDED(hr)) hr = frame->Initialize(props.Get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The encoder may replace the requested format with one it supports, and any format other than
    // 24bpp BGR would misread the rows, so the next line turns that case into a failure.
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      // The buffer size given is stride times height, so the caller's rows must span that many
      // bytes, including the last row's slack.
      hr = frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(stride),
                              static_cast<UINT>(stride) * static_cast<UINT>(height), const_cast<BYTE*>(rows));
    }
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    ok = SUCCEEDED(hr);
  }
  if (SUCCEEDED(init)) CoUninitialize();
  if (!ok && opened) DeleteFileW(path);  // no half-written file
  return ok;
}
