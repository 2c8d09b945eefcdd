// The camera probe (tools/probe) run as a camera application in another
// process: it opens the camera "Tavro", asks for RGB24 at a size, and the
// frames it saved come back as top-down BGR pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace road {

struct ProbeGrab {
  int exitCode = -1;
  std::string output;
  std::vector<std::vector<uint8_t>> frames;  // width x 3 bytes a row, top-down
};

ProbeGrab GrabWithProbe(int width, int height, int frames, unsigned timeoutMs = 30000);

// Grabs `frames` frames at width x height with the probe, again and again
// for up to `timeoutMs`, until `why` finds nothing wrong with any of them
// ("" for a frame that shows what is waited for, else what it shows
// instead): "" then, else why the last grab did not. A phone's first
// pictures take a while to reach a camera on a busy machine.
std::string WaitForFramesInTheCamera(int width, int height, int frames,
                                     const std::function<std::string(const std::vector<uint8_t>& frame)>& why,
                                     unsigned timeoutMs = 120000);

// The same for the colour bars of media-bars.flv at 640x480 (white band on
// top, within `tolerance`) in every one of `frames` frames.
std::string WaitForBarsInTheCamera(int frames, int tolerance, unsigned timeoutMs = 120000);

}  // namespace road
