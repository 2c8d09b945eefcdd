// The recording's timing on whatever stamps a phone sends: pictures and sound
// with any time stamps, composition times and arrivals, and then the end of
// the file. Whatever they are, the pictures' decoding times rise, each is
// shown no earlier than decoded, the sound frames come one after the other,
// and both tracks end together.
//
// An input is a row of 8-byte records: kind (bit 0: sound, bit 1: a key
// picture), the stamp's step from the last one (int16, ms), the composition
// time (int16, ms), the arrival's step (uint16, ms) and a byte that, when
// odd, makes the step a jump of up to 8 million ms. The first byte of the
// input chooses the announced rate and the sound's rate.
#include <cmath>
#include <vector>

#include "client/media/recording_timeline.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct CheckingSink : TimedSampleSink {
  bool WritePicture(const uint8_t*, size_t, bool, int64_t dts, int64_t pts, int64_t duration) override {
    FUZZ_CHECK(pictures == 0 || dts > lastDts);
    FUZZ_CHECK(pts >= dts && duration > 0);
    lastDts = dts;
    end = std::max(end, pts + duration);
    ++pictures;
    return true;
  }
  bool WriteSound(const uint8_t*, size_t, int64_t index) override {
    FUZZ_CHECK(index == frames);
    ++frames;
    return true;
  }
  int64_t lastDts = 0;
  int64_t end = 0;
  int64_t pictures = 0;
  int64_t frames = 0;
};

int16_t Int16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int rates[4] = {44100, 48000, 22050, 8000};
  RecordingTimeline::Tracks tracks;
  tracks.video = !(data[0] & 0x40);
  tracks.announcedFps = data[0] & 0x3F;
  tracks.audio = true;
  tracks.audioRate = rates[(data[0] >> 6) & 3];
  tracks.silentFrame = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};
  CheckingSink sink;
  RecordingTimeline timeline(tracks, &sink);
  uint32_t stamp = 0;
  int64_t arrival = 0;
  bool pictures = false;
  for (size_t at = 1; at + 8 <= size && at < 1 + 8 * 2000; at += 8) {
    const uint8_t* r = data + at;
    int32_t step = Int16(r + 1);
    if (r[7] & 1) step *= 256;
    stamp += static_cast<uint32_t>(step);
    arrival += (r[5] | (r[6] << 8));
    const std::vector<uint8_t> payload(1, r[0]);
    if (r[0] & 1) {
      timeline.Sound(payload, static_cast<int>(stamp), arrival);
    } else if (pictures || (r[0] & 2)) {
      // The recording starts on a key picture.
      timeline.Picture(payload, (r[0] & 2) != 0, static_cast<int>(stamp), Int16(r + 3), arrival);
      pictures = true;
    }
  }
  timeline.Finish();
  const RecordingTimeline::Counts counts = timeline.GetCounts();
  FUZZ_CHECK(counts.pictures == sink.pictures && counts.soundFrames == sink.frames);
  if (tracks.video && sink.pictures > 0 && sink.frames > 0) {
    const double frameTicks = 1024.0 * kRecordingTicksPerSecond / tracks.audioRate;
    FUZZ_CHECK(std::fabs(double(sink.frames) * frameTicks - double(sink.end)) <= frameTicks / 2 + 1);
  }
  return 0;
}
