/*
 * Writes what a recording is expected to hold as one JSON object, in a file named like the
 * recording with its last four characters replaced by ".json". The object's "file" field is the
 * recording's name after its last slash or backslash, turned into UTF-8 by Utf8. Scalar fields go
 * out in one fprintf, then the intervals and compositions arrays, each written item by item.
 */
#include "tests/recording/expectations.h"

#include <windows.h>

#include <cstdio>

namespace {

std::string Utf8(const std::wstring& s) {
  // The first call, given no buffer, returns the byte count; the second fills a string of exactly
  // that size. An empty or failed conversion gives "".
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace

bool WriteRecordingExpectations(const std::wstring& path, const RecordingExpect& e) {
  // The last four characters are dropped whatever they are, so "clip.mp4" gives "clip.json". A
  // shorter path has no extension to replace.
  if (path.size() < 4) return false;
  const std::wstring json = path.substr(0, path.size() - 4) + L".json";
  FILE* f = _wfopen(json.c_str(), L"wb");
  if (!f) return false;
  const size_t slash = path.find_last_of(L"\\/");
  const std::string name = Utf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
  fprintf(f,
          "{\"file\": \"%s\", \"width\": %d, \"height\": %d, \"fps\": %d, \"videoFrames\": %lld, "
          "\"keyframes\": %d, \"sampleRate\": %d, \"channels\": %d, \"audioFrames\": %lld, "
          "\"reordered\": %d, \"indexed\": %s, \"silence\": [%.3f, %.3f], \"sameSpan\": %s, "
          "\"intervalSlack\": %d, \"syncClip\": \"%s\", \"intervals\": [",
          name.c_str(), e.width, e.height, e.fps, static_cast<long long>(e.videoFrames), e.keyframes, e.sampleRate,
          e.channels, static_cast<long long>(e.audioFrames), e.reordered, e.indexed ? "true" : "false", e.silentFrom,
          e.silentTo, e.sameSpan ? "true" : "false", e.intervalSlack, e.syncClip.c_str());
  // Items are comma-separated with no comma before the first; an empty vector writes [].
  for (size_t i = 0; i < e.intervals.size(); ++i) fprintf(f, "%s%d", i ? ", " : "", e.intervals[i]);
  fprintf(f, "], \"compositions\": [");
  for (size_t i = 0; i < e.compositions.size(); ++i) fprintf(f, "%s%d", i ? ", " : "", e.compositions[i]);
  fprintf(f, "]}\n");
  // fclose also flushes the buffered text, so its result reports whether everything reached the
  // file.
  return fclose(f) == 0;
}
