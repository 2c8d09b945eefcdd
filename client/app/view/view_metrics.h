// Sizes of the main window's contents, scaled by the screen's DPI: pixel
// sizes are MulDiv(size, LOGPIXELSX, 96), font heights
// -MulDiv(points, LOGPIXELSY, 72).
#pragma once

#include <windows.h>

// The toolbar band's height: MulDiv(56, LOGPIXELSX of the desktop, 96).
int GetToolBarHeight();

// LOGPIXELSX / LOGPIXELSY of a window's device context (of the desktop for null).
int DpiX(HWND hwnd);
int DpiY(HWND hwnd);

// A font of `points` for a window's screen.
HFONT CreatePointFont(HWND hwnd, const wchar_t* face, int points, int weight, BYTE quality);
