// PNG pictures kept as RT_RCDATA resources of the program, decoded by GDI+.
#pragma once

#include <windows.h>

namespace Gdiplus {
class Bitmap;
}

// The picture of the RT_RCDATA resource `name` of `module` (the program
// when null), or null when it is missing, empty or not a picture. The
// caller deletes it. GDI+ must be started.
Gdiplus::Bitmap* LoadPngResource(const wchar_t* name, HMODULE module = nullptr);
