// Helpers of the property page tests: the page's controls driven as a user
// does (a list's choice as the list reports it, a button's click), what they
// show, the page found inside a property frame, and pictures of windows taken
// from the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Chooses entry `index` of the drop-down list `id` and tells the page the way
// the list does when the user picks it (CBN_SELCHANGE).
void ChooseItem(HWND page, int id, int index);
// Clicks the button or check box `id`.
void ClickButton(HWND page, int id);
// The text of the list's selected entry; empty when none is selected.
std::wstring SelectedText(HWND page, int id);
std::wstring ControlText(HWND page, int id);
bool ControlEnabled(HWND page, int id);

// The page's dialog among `root` and its descendants: the window holding the
// version text control; null when there is none.
HWND FindPageDialog(HWND root);
// A visible top-level window of this process whose descendants hold the
// page; null when there is none.
HWND FindFrameWithPage(HWND* page);

// The window's screen area as top-down blue-green-red pixels.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  // Pixels within `tolerance` of the colour.
  int Count(uint8_t b, uint8_t g, uint8_t r, int tolerance) const;
};
bool CaptureWindow(HWND window, WindowPicture* picture);
// Saves as PNG under the test programs' folder, in "camera_page"; the path
// written, empty on failure.
std::wstring SavePicture(const WindowPicture& picture, const std::wstring& name);
