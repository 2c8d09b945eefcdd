// Where and how large the main frame must be to show the phone's picture
// on its monitor: the picture at least 640 wide, the toolbar band below it,
// shrunk by steps of three quarters until the window fits the work area
// (or is no higher than the band, or the picture is down to a pixel), centred on the work area and kept
// inside it.
#pragma once

#include <windows.h>

#include <functional>

// The outer rectangle of a window for a client rectangle (AdjustWindowRectEx
// with the frame's styles).
using OuterRectFn = std::function<RECT(const RECT& client)>;

// False when the work area or the picture size is empty (the frame keeps
// its place); else the frame's new outer rectangle in *out.
bool FitFrameToVideo(const RECT& work, int width, int height, int bandHeight, const OuterRectFn& outer, RECT* out);
