// Helpers of the property page tests: the page found inside a property
// frame, and its pictures kept in "camera_page". Driving its controls and
// taking pictures: tests/harness/window_driver.h.
#pragma once

#include <windows.h>

#include <string>

#include "tests/harness/window_driver.h"

// The page's dialog among `root` and its descendants: the window holding the
// version text control; null when there is none.
HWND FindPageDialog(HWND root);
// A visible top-level window of this process whose descendants hold the
// page; null when there is none.
HWND FindFrameWithPage(HWND* page);

// Saves as PNG under the test programs' folder, in "camera_page"; the path
// written, empty on failure.
std::wstring SavePicture(const WindowPicture& picture, const std::wstring& name);
