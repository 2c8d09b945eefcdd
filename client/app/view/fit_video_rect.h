// The largest rectangle of a picture's aspect ratio inside a rectangle at the
// origin, centred: where the preview shows the phone's picture.
#pragma once

#include <windows.h>

// r: a rectangle whose left and top are 0. Unchanged when the picture size
// or r is empty; otherwise the fitted rectangle, relative to the origin.
void FitVideoRect(int videoWidth, int videoHeight, RECT& r);
