/*
 * Runs the camera probe program that sits beside the test executable as a separate process and
 * brings back the raw RGB24 frames it writes into a scratch folder, each turned into a top-down
 * BGR picture. GrabWithProbe does one run and reads the frame files before its scratch folder is
 * removed on return. WaitForFramesInTheCamera repeats whole runs, half a second apart, until a
 * caller's check finds nothing wrong in every frame or its deadline passes. WaitForBarsInTheCamera
 * supplies that check for colour bars at 640x480.
 */
#include "tests/road/road_probe.h"

#include <windows.h>

#include <fstream>
#include <iterator>

#include "tests/media/picture_check.h"
#include "tests/road/road_support.h"
#include "tools/probe/probe_image.h"

namespace road {

namespace {
std::wstring ProgramFolderOfTest() {
  wchar_t path[MAX_PATH] = {};
  // GetModuleFileNameW returns the count of characters copied, so the string holds exactly the
  // path; cutting at the last backslash leaves the folder.
  const std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return exe.substr(0, exe.find_last_of(L'\\'));
}
}  // namespace

ProbeGrab GrabWithProbe(int width, int height, int frames, unsigned timeoutMs) {
  ProbeGrab grab;
  Scratch folder(L"probe");
  const std::wstring command = L"\"" + ProgramFolderOfTest() + L"\\camera_probe.exe\" --raw --format rgb24 --width " +
                               std::to_wstring(width) + L" --height " + std::to_wstring(height) + L" --frames " +
                               std::to_wstring(frames) + L" --timeout " + std::to_wstring(timeoutMs) + L" --out \"" +
                               folder.Path() + L"\"";
  // The child gets 30 seconds beyond the probe's own timeout before RunProgram terminates it, e.g.
  // 40000 ms becomes 70000 ms.
  grab.exitCode = RunProgram(command, timeoutMs + 30000, &grab.output);
  for (int i = 0; i < frames; ++i) {
    wchar_t name[32];
    // Frames are named frame_000.raw, frame_001.raw and so on, in order.
    swprintf(name, 32, L"frame_%03d.raw", i);
    std::ifstream file(folder.File(name).c_str(), std::ios::binary);
    // Reading stops at the first missing file or failed conversion, so frames holds only the
    // leading frames that converted and callers compare its size with what they asked for.
    if (!file) break;
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bgr;
    if (!FrameToTopDownBgr(raw.data(), raw.size(), ProbeFormat::kRGB24, width, height, &bgr)) break;
    grab.frames.push_back(std::move(bgr));
  }
  return grab;
}

std::string WaitForFramesInTheCamera(int width, int height, int frames,
                                     const std::function<std::string(const std::vector<uint8_t>& frame)>& why,
                                     unsigned timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  std::string last;
  do {
    // Each run gives the probe 40000 ms whatever timeoutMs is, and the deadline is checked only
    // after a run and the pause, so the whole wait can pass timeoutMs by one run.
    const ProbeGrab grab = GrabWithProbe(width, height, frames, 40000);
    if (grab.exitCode != 0) {
      last = "camera probe ended with " + std::to_string(grab.exitCode) + ": " + grab.output;
    } else if (grab.frames.size() != static_cast<size_t>(frames)) {
      last = "camera probe saved " + std::to_string(grab.frames.size()) + " frames";
    } else {
      last.clear();
      // Stops at the first frame the check objects to, so last names only that frame.
      for (size_t i = 0; i < grab.frames.size() && last.empty(); ++i) {
        const std::string bad = why(grab.frames[i]);
        if (!bad.empty()) last = "frame " + std::to_string(i) + ": " + bad;
      }
      if (last.empty()) return last;
    }
    Sleep(500);
  } while (GetTickCount64() < end);
  return last;
}

std::string WaitForBarsInTheCamera(int frames, int tolerance, unsigned timeoutMs) {
  const auto why = [tolerance](const std::vector<uint8_t>& frame) {
    // Rows are 640 * 3 = 1920 bytes, matching the packed BGR rows that GrabWithProbe returns.
    return CheckBars(frame.data(), 640, 480, 640 * 3, 0, 48, tolerance);
  };
  return WaitForFramesInTheCamera(640, 480, frames, why, timeoutMs);
}

}  // namespace road
