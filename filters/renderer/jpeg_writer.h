// Writes a snapshot picture (24-bit blue-green-red rows, top row first) as a
// JPEG file through the Windows Imaging Component. The picture is encoded in
// memory first and the file is created only for a complete image; a file that
// already exists is never replaced: the picture then goes to the first free
// name of "name (2).jpg", "name (3).jpg", ... next to it.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>

#include "filters/renderer/snapshot_image.h"

// Encodes image with the JPEG encoder, asking for the pixel format the rows
// really have (24bpp BGR) and converting when the encoder settles on another
// one. The encoder's default options are kept. On success *writtenPath (when
// given) names the file written. Returns the first failure's HRESULT.
HRESULT WriteJpegFile(IWICImagingFactory* factory, const std::wstring& path, const SnapshotImage& image,
                      std::wstring* writtenPath);

// Hands image to an initialised and sized encoder frame: asks for the pixel
// format the rows have (24bpp BGR); when the frame settles on another format,
// the rows are converted to it, and a format they cannot be converted to is
// an error (WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT). Never hands over rows in a
// format the frame did not agree to.
HRESULT WriteFramePixels(IWICImagingFactory* factory, IWICBitmapFrameEncode* frame, const SnapshotImage& image);

// Encodes image as JPEG into memory.
HRESULT EncodeJpeg(IWICImagingFactory* factory, const SnapshotImage& image, std::string* jpeg);

// Creates a new file at path, or at the first free "stem (n)ext" beside it
// (n = 2..9999), and writes data; a partly written file is deleted again.
HRESULT WriteNewFile(const std::wstring& path, const std::string& data, std::wstring* writtenPath);
