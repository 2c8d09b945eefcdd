#include "client/media/recording_state.h"

#include <algorithm>
#include <cmath>

#include "client/media/aac_config.h"
#include "client/media/aac_silence.h"
#include "client/media/recording_nal.h"

namespace {

// path with " (n)" in front of its extension.
std::wstring NumberedPath(const std::wstring& path, int n) {
  const size_t slash = path.find_last_of(L"\\/");
  size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + L" (" + std::to_wstring(n) + L")" + path.substr(dot);
}

// Channels of an AAC channel configuration (0: given elsewhere).
int ConfigChannels(int channelConfig) {
  if (channelConfig >= 1 && channelConfig <= 6) return channelConfig;
  return channelConfig == 7 ? 8 : 0;
}

}  // namespace

RecordingState::~RecordingState() { StopRecord(); }

void RecordingState::ResetCapture(const MediaFormat& format, bool mute) {
  std::lock_guard<std::mutex> lock(recordingLock_);
  CloseLocked();
  ForgetCaptureLocked();
  format_ = format;
  mute_ = mute;
}

void RecordingState::EndConnection() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  CloseLocked();
  ForgetCaptureLocked();
}

void RecordingState::ForgetCaptureLocked() {
  // A connection never records with the configuration of an earlier one.
  parameterSetCount_ = 0;
  aacConfigCount_ = 0;
  sps_.clear();
  pps_.clear();
  aacConfig_.clear();
  aacFields_ = AacConfig{};
}

bool RecordingState::CreateNumberedFile(const std::wstring& path) {
  // A path that names a folder is no file name to number.
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') return false;
  DWORD error = ERROR_SUCCESS;
  if (sink_.Create(path, &error)) {
    filePath_ = path;
    return true;
  }
  for (int n = 2; error == ERROR_FILE_EXISTS && n <= kMaxNameNumber; ++n) {
    const std::wstring numbered = NumberedPath(path, n);
    if (sink_.Create(numbered, &error)) {
      filePath_ = numbered;
      return true;
    }
  }
  return false;
}

bool RecordingState::StartRecord(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(recordingLock_);
  if (recording_) return true;
  const bool video = format_.width > 0 && format_.height > 0;
  if (video && (parameterSetCount_ < 2 || sps_.size() < 4 || pps_.empty() || format_.framesPerSecond < 1)) {
    return false;
  }
  const bool audio = format_.audioSampleRate > 0 && !mute_ && !aacConfig_.empty();
  if (!video && !audio) return false;

  if (!CreateNumberedFile(path)) return false;
  bool tracks = true;
  if (video) {
    // The size the parameter sets code; the announced one when they cannot be read.
    int width = format_.width, height = format_.height;
    ReadSpsPictureSize(sps_.data(), sps_.size(), &width, &height);
    tracks = sink_.AddVideoTrack(static_cast<unsigned>(format_.framesPerSecond), width, height, sps_, pps_);
  }
  if (tracks && audio) {
    // A sample is one AAC frame of 1024 samples at the core rate of the
    // configuration (half the output rate for HE-AAC); plain AAC-LC: the
    // phone's rate.
    int rate = format_.audioSampleRate;
    int channels = format_.audioChannels & 0xFFFF;
    if (aacFields_.sampleRate > 0) rate = aacFields_.sampleRate;
    if (ConfigChannels(aacFields_.channelConfig) > 0) channels = ConfigChannels(aacFields_.channelConfig);
    tracks = sink_.AddAudioTrack(rate, channels, aacConfig_);
  }
  if (!tracks || !sink_.Begin()) {
    sink_.Discard();
    return false;
  }
  waitingForIdr_ = video;
  fileSps_ = sps_;
  filePps_ = pps_;
  pendingSps_.clear();
  pendingPps_.clear();
  videoLeftOut_ = 0;
  audioAnchored_ = false;
  waitingAudio_.clear();
  silentFrame_.clear();
  if (audio) MakeSilentAacFrame(aacFields_, &silentFrame_);
  silentFrames_ = 0;
  audioLeftOut_ = 0;
  recording_ = true;
  return true;
}

void RecordingState::StopRecord() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  CloseLocked();
}

void RecordingState::CloseLocked() {
  if (!recording_) return;
  recording_ = false;
  if (sink_.HasAudio() && (!sink_.HasVideo() || sink_.VideoSamples() > 0)) {
    WriteWaitingAudioLocked(true);
    // The sound as long as the picture.
    if (sink_.HasVideo()) WriteSilenceLocked(std::llround(sink_.VideoEndMs() / sink_.AudioFrameMs()));
  }
  audioLeftOut_ += static_cast<int64_t>(waitingAudio_.size());
  waitingAudio_.clear();
  if (sink_.VideoSamples() == 0 && sink_.AudioSamples() == 0) {
    // Stopped before its first picture: a file without samples is no
    // recording anyone can play.
    sink_.Discard();
    lastCloseComplete_ = false;
    return;
  }
  lastCloseComplete_ = sink_.Close();
}

std::wstring RecordingState::FilePath() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  return filePath_;
}

bool RecordingState::LastCloseComplete() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  return lastCloseComplete_;
}

RecordingState::Counters RecordingState::GetCounters() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  Counters c;
  c.parameterSetCount = parameterSetCount_;
  c.aacConfigCount = aacConfigCount_;
  c.videoSamples = sink_.VideoSamples();
  c.audioSamples = sink_.AudioSamples();
  c.silentFrames = silentFrames_;
  c.audioLeftOut = audioLeftOut_;
  c.videoLeftOut = videoLeftOut_;
  return c;
}

void RecordingState::RecordParameterSet(const uint8_t* nal, int size) {
  if (!nal || size <= 0) return;
  const size_t n = static_cast<size_t>(size);
  const int type = ParameterSetType(nal, n);
  if (!type) return;
  std::lock_guard<std::mutex> lock(recordingLock_);
  std::vector<uint8_t> set(nal, nal + n);
  // Later ones replace the first two as well: a recording started after the
  // phone changed its picture size needs the sets now in use.
  (type == kNalSps ? sps_ : pps_) = set;
  if (parameterSetCount_ < 2) {
    ++parameterSetCount_;
    return;
  }
  if (recording_ && sink_.HasVideo()) {
    // Into the track, length-prefixed, in front of the next picture; a
    // repeat of the set the file already holds is not written again.
    const std::vector<uint8_t>& current = type == kNalSps ? fileSps_ : filePps_;
    std::vector<uint8_t>& pending = type == kNalSps ? pendingSps_ : pendingPps_;
    if (set != current) {
      pending = std::move(set);
    } else {
      pending.clear();
    }
  }
}

void RecordingState::RecordPicture(const uint8_t* data, int size, int timestampMs, int compositionMs) {
  if (!data || size <= 0) return;
  const size_t n = static_cast<size_t>(size);
  std::lock_guard<std::mutex> lock(recordingLock_);
  if (parameterSetCount_ < 2) return;  // nothing to decode it with yet
  const AccessUnitScan scan = ScanAccessUnit(data, n);
  if (scan.wellFormed) {
    // Sets carried in the picture itself are the ones in use from now on.
    if (scan.spsSize >= 4) sps_.assign(data + scan.spsOffset, data + scan.spsOffset + scan.spsSize);
    if (scan.ppsSize > 0) pps_.assign(data + scan.ppsOffset, data + scan.ppsOffset + scan.ppsSize);
  }
  if (!recording_ || !sink_.HasVideo()) return;
  if (!scan.wellFormed) {
    // A damaged picture is left out, and so are the ones that refer to it.
    ++videoLeftOut_;
    waitingForIdr_ = true;
    return;
  }
  if (waitingForIdr_ && !scan.idr) {
    ++videoLeftOut_;
    return;
  }
  waitingForIdr_ = false;
  const uint8_t* sample = data;
  size_t sampleSize = n;
  if (!pendingSps_.empty() || !pendingPps_.empty()) {
    // A changed SPS takes the PPS with it: a decoder forgets the PPSs of an
    // SPS that is replaced.
    if (!pendingSps_.empty() && pendingPps_.empty()) pendingPps_ = pps_;
    scratch_.clear();
    if (!pendingSps_.empty()) AppendLengthPrefixed(pendingSps_, &scratch_);
    if (!pendingPps_.empty()) AppendLengthPrefixed(pendingPps_, &scratch_);
    scratch_.insert(scratch_.end(), data, data + n);
    if (!pendingSps_.empty()) fileSps_.swap(pendingSps_);
    if (!pendingPps_.empty()) filePps_.swap(pendingPps_);
    pendingSps_.clear();
    pendingPps_.clear();
    sample = scratch_.data();
    sampleSize = scratch_.size();
  }
  if (scan.spsSize >= 4) fileSps_ = sps_;
  if (scan.ppsSize > 0) filePps_ = pps_;
  if (sampleSize > 0x7FFFFFFF) return;
  const int composition = std::clamp(compositionMs, 0, kMaxCompositionMs);
  const bool first = sink_.VideoSamples() == 0;
  // A failed write is not fatal: the recording goes on with the next sample.
  if (!sink_.WriteVideo(sample, static_cast<int>(sampleSize), scan.idr,
                        int64_t(composition) * (Mp4Sink::kVideoTimeScale / 1000))) {
    return;
  }
  if (first) {
    // The file shows its first picture at time 0: the sound starts there.
    audioAnchored_ = true;
    audioStartMs_ = static_cast<int>(uint32_t(timestampMs) + uint32_t(composition));
  }
  if (sink_.HasAudio()) WriteWaitingAudioLocked(false);
}

void RecordingState::RecordAudioPacket(const uint8_t* data, int size, int timestampMs) {
  if (!data || size <= 0) return;
  std::lock_guard<std::mutex> lock(recordingLock_);
  if (mute_) return;
  if (aacConfigCount_ == 0) {
    // The connection's first audio packet is its AAC configuration; one that
    // does not read as one gives the recording no audio track.
    aacConfigCount_ = 1;
    if (ParseAudioSpecificConfig(data, static_cast<size_t>(size), &aacFields_)) {
      aacConfig_.assign(data, data + size);
    } else {
      aacConfig_.clear();
      aacFields_ = AacConfig{};
    }
    return;
  }
  if (!recording_ || !sink_.HasAudio()) return;
  waitingAudio_.push_back({std::vector<uint8_t>(data, data + size), timestampMs});
  WriteWaitingAudioLocked(false);
}

void RecordingState::WriteWaitingAudioLocked(bool closing) {
  const bool video = sink_.HasVideo();
  if (video && sink_.VideoSamples() == 0) {
    // Until the first picture: the last second of sound, some of which may
    // belong after the picture's time (it travels behind its sound).
    while (waitingAudio_.size() > 1 &&
           ElapsedMs(waitingAudio_.front().timestampMs, waitingAudio_.back().timestampMs) > kMaxAudioWaitMs) {
      waitingAudio_.pop_front();
      ++audioLeftOut_;
    }
    return;
  }
  const double frameMs = sink_.AudioFrameMs();
  if (frameMs <= 0) return;
  while (!waitingAudio_.empty()) {
    const WaitingAudio& a = waitingAudio_.front();
    const int64_t written = sink_.AudioSamples();
    // The phone's clock from here on puts the frame at the track's end.
    const auto restartClock = [&] {
      audioStartMs_ = static_cast<int>(uint32_t(a.timestampMs) - uint32_t(std::llround(written * frameMs)));
    };
    if (!audioAnchored_) {
      // A file without pictures starts with its first sound.
      audioAnchored_ = true;
      restartClock();
    }
    // Where the phone's clock puts this frame, in frames from the track's start.
    const double at = ElapsedMs(audioStartMs_, a.timestampMs) / frameMs;
    const double aheadMs = (at - double(written)) * frameMs;
    if (aheadMs < -kMaxAudioWaitMs || (!video && aheadMs > kMaxAudioOnlyGapMs)) {
      restartClock();  // the phone's clock jumped
      continue;
    }
    if (video && written == 0 && at < -0.5) {
      // Sound from before the first picture.
      waitingAudio_.pop_front();
      ++audioLeftOut_;
      continue;
    }
    // A gap of a frame or more becomes silence (with no silent frame for the
    // configuration, the sound closes up).
    int64_t slot = written;
    if (at - double(written) >= 1) {
      if (silentFrame_.empty()) {
        restartClock();
      } else {
        slot = written + std::llround(at - double(written));
      }
    }
    if (video && (double(slot) + 0.5) * frameMs > sink_.VideoEndMs()) {
      // The pictures written do not reach the middle of this frame yet.
      if (closing) {
        // Past the last picture: left out.
        audioLeftOut_ += static_cast<int64_t>(waitingAudio_.size());
        waitingAudio_.clear();
        return;
      }
      // The pictures are behind: wait for them, at most a second.
      if (ElapsedMs(a.timestampMs, waitingAudio_.back().timestampMs) <= kMaxAudioWaitMs) return;
      restartClock();  // they stall: the sound goes on
      slot = written;
    }
    WriteSilenceLocked(slot);
    // A failed write is not fatal: the recording goes on with the next sample.
    sink_.WriteAudio(a.data.data(), static_cast<int>(a.data.size()));
    waitingAudio_.pop_front();
  }
}

void RecordingState::WriteSilenceLocked(int64_t frames) {
  if (silentFrame_.empty()) return;
  while (sink_.AudioSamples() < frames) {
    if (!sink_.WriteAudio(silentFrame_.data(), static_cast<int>(silentFrame_.size()))) return;
    ++silentFrames_;
  }
}
