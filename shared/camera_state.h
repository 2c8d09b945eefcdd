// WM_CAMERA_STATE: posted to the client's main window by a camera source
// when a camera starts (wParam 1) or stops (wParam 0), and sent with wParam 1
// when the virtual camera driver reports the camera in use.
#pragma once

#define WM_CAMERA_STATE 3482
