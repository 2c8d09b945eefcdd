/*
 * Turns a validated BGR picture into JPEG bytes in memory, then stores them under a path that
 * never overwrites an existing file. EncodeJpeg drives the WIC encoder through stream, frame,
 * pixels and commits, and it leaves the pixel-format negotiation to WriteFramePixels. WriteNewFile
 * tries the plain path and then numbered siblings with CREATE_NEW. WriteJpegFile calls the two in
 * that order, so no file is created when encoding fails.
 */
#include "filters/renderer/jpeg_writer.h"

#include <objbase.h>
#include <wrl/client.h>

#include <climits>
#include <cstdint>

using Microsoft::WRL::ComPtr;

namespace {

// "dir\name.jpg" with n >= 2 -> "dir\name (n).jpg".
std::wstring NumberedPath(const std::wstring& path, int n) {
  // The extension starts at the last dot only when that dot comes after the last separator:
  // "C:\a.b\snap" with n 2 gives "C:\a.b\snap (2)", and "C:\a\snap.jpg" gives "C:\a\snap (2).jpg".
  size_t slash = path.find_last_of(L"\\/");
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + L" (" + std::to_wstring(n) + L")" + path.substr(dot);
}

bool ValidImage(const SnapshotImage& image) {
  // Each row must hold width × 3 bytes, the buffer size must fit the UINT that WIC takes, and the
  // vector must hold stride × height bytes. The arithmetic is widened to 64 bits so these checks
  // cannot overflow themselves.
  return image.width > 0 && image.height > 0 && int64_t(image.stride) >= int64_t(image.width) * 3 &&
         uint64_t(image.stride) * uint64_t(image.height) <= UINT_MAX &&
         image.bgr.size() >= size_t(image.stride) * size_t(image.height);
}

}  // namespace

HRESULT WriteFramePixels(IWICImagingFactory* factory, IWICBitmapFrameEncode* frame, const SnapshotImage& image) {
  if (!factory || !frame) return E_POINTER;
  if (!ValidImage(image)) return E_INVALIDARG;
  // Ask for the layout the rows have; the encoder may settle on another.
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  HRESULT hr = frame->SetPixelFormat(&format);
  if (FAILED(hr)) return hr;
  const UINT stride = UINT(image.stride);
  // Cannot overflow, because ValidImage limited stride × height to UINT_MAX.
  const UINT size = stride * UINT(image.height);
  // The WIC calls below take a non-const BYTE pointer.
  BYTE* rows = const_cast<BYTE*>(image.bgr.data());
  // When the encoder accepts BGR, the rows are handed over as they are.
  if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return frame->WritePixels(UINT(image.height), stride, size, rows);

  // Hand the encoder a converted source in the format it wants.
  ComPtr<IWICBitmap> bitmap;
  hr = factory->CreateBitmapFromMemory(UINT(image.width), UINT(image.height), GUID_WICPixelFormat24bppBGR, stride,
                                       size, rows, &bitmap);
  if (FAILED(hr)) return hr;
  ComPtr<IWICBitmapSource> converted;
  hr = WICConvertBitmapSource(format, bitmap.Get(), &converted);
  // Any conversion failure is reported as an unsupported format rather than as the converter's own
  // code.
  if (FAILED(hr)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  WICPixelFormatGUID convertedFormat{};
  hr = converted->GetPixelFormat(&convertedFormat);
  if (FAILED(hr)) return hr;
  if (!IsEqualGUID(convertedFormat, format)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  return frame->WriteSource(converted.Get(), nullptr);
}

HRESULT EncodeJpeg(IWICImagingFactory* factory, const SnapshotImage& image, std::string* jpeg) {
  if (!factory || !jpeg) return E_POINTER;
  if (!ValidImage(image)) return E_INVALIDARG;
  ComPtr<IStream> stream;
  // TRUE makes the stream free its HGLOBAL on release, so the bytes must be copied out before this
  // function returns.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  ComPtr<IWICBitmapEncoder> encoder;
  hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder);
  if (FAILED(hr)) return hr;
  hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
  if (FAILED(hr)) return hr;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  hr = encoder->CreateNewFrame(&frame, &options);
  if (FAILED(hr)) return hr;
  hr = frame->Initialize(options.Get());
  if (FAILED(hr)) return hr;
  hr = frame->SetSize(UINT(image.width), UINT(image.height));
  if (FAILED(hr)) return hr;

  hr = WriteFramePixels(factory, frame.Get(), image);
  if (FAILED(hr)) return hr;
  hr = frame->Commit();
  if (FAILED(hr)) return hr;
  hr = encoder->Commit();
  if (FAILED(hr)) return hr;
  hr = stream->Commit(STGC_DEFAULT);
  if (FAILED(hr)) return hr;

  HGLOBAL memory = nullptr;
  hr = GetHGlobalFromStream(stream.Get(), &memory);
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // The length comes from the stream's size, because the global block can be larger than what was
  // written; an empty result, or a size beyond the block, counts as a failure.
  if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > GlobalSize(memory)) return E_FAIL;
  const void* bytes = GlobalLock(memory);
  if (!bytes) return E_OUTOFMEMORY;
  jpeg->assign(static_cast<const char*>(bytes), size_t(stat.cbSize.QuadPart));
  GlobalUnlock(memory);
  return S_OK;
}

HRESULT WriteNewFile(const std::wstring& path, const std::string& data, std::wstring* writtenPath) {
  if (path.empty()) return E_INVALIDARG;
  // Tries the plain path first, then "name (2)" through "name (9999)". Only an existing file moves
  // the search on; any other error ends it.
  for (int n = 1; n <= 9999; ++n) {
    std::wstring candidate = n == 1 ? path : NumberedPath(path, n);
    // CREATE_NEW fails on an existing file instead of opening it, so the check and the creation
    // are a single step; share mode 0 keeps other openers out while the data is written.
    HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return HRESULT_FROM_WIN32(error);
    }
    DWORD written = 0;
    // A short write counts as a failure even when WriteFile itself succeeds.
    BOOL ok = WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr) && written == data.size();
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    // A failed close after a good write still fails the call and takes the close's error; after a
    // failed write, the write's error is kept.
    if (!CloseHandle(file) && ok) {
      ok = FALSE;
      error = GetLastError();
    }
    if (!ok) {
      // The partial file is removed; the result of the delete is not checked.
      DeleteFileW(candidate.c_str());
      // A last error of zero is mapped to E_FAIL, so a failed write is never reported as success.
      return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    if (writtenPath) *writtenPath = candidate;
    return S_OK;
  }
  // All 9999 names are already taken.
  return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

HRESULT WriteJpegFile(IWICImagingFactory* factory, const std::wstring& path, const SnapshotImage& image,
                      std::wstring* writtenPath) {
  std::string jpeg;
  HRESULT hr = EncodeJpeg(factory, image, &jpeg);
  if (FAILED(hr)) return hr;
  return WriteNewFile(path, jpeg, writtenPath);
}
