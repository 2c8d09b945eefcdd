// Saves a 24-bit picture (top-down rows, blue-green-red) as an image file
// whose type follows the path's extension: .jpg/.jpeg, .png, .bmp, .tif/.tiff,
// .gif (Windows Imaging Component). Other extensions write nothing.
#pragma once

#include <cstdint>

bool SaveRgb24Image(const wchar_t* path, const uint8_t* topDownRows, int width, int height, int stride);
