// WM_CAMERA_STATE: the plain window message sent to the client's main window
// when a camera starts (wParam 1) or stops (wParam 0) being used. The camera
// source filter posts it; the client's driver-event thread sends it.
#pragma once

#define WM_CAMERA_STATE 3482
