// Declarations of the editing services (qedit) that mingw-w64's headers lack:
// the class ids of the sample grabber and the null renderer. ISampleGrabber
// and ISampleGrabberCB themselves come from <qedit.h>.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

// {C1F400A0-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_SampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// {C1F400A4-3F08-11D3-9F0B-006008039E37}
inline constexpr CLSID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
