// The camera probe (tools/probe) run as a camera application in another
// process: it opens the camera "Tavro", asks for RGB24 at a size, and the
// frames it saved come back as top-down BGR pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace road {

struct ProbeGrab {
  int exitCode = -1;
  std::string output;
  std::vector<std::vector<uint8_t>> frames;  // width x 3 bytes a row, top-down
};

ProbeGrab GrabWithProbe(int width, int height, int frames, unsigned timeoutMs = 30000);

// Grabs `frames` frames at 640x480 with the probe, again and again for up to
// `timeoutMs`, until every one shows the colour bars of media-bars.flv (white
// band on top, within `tolerance`): "" then, else why the last grab did not.
// A phone's first pictures take a while to reach a camera on a busy machine.
std::string WaitForBarsInTheCamera(int frames, int tolerance, unsigned timeoutMs = 120000);

}  // namespace road
