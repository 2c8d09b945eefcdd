#include "client/media/recording_state.h"

#include "client/media/aac_config.h"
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
  format_ = format;
  mute_ = mute;
  parameterSetCount_ = 0;
  aacConfigCount_ = 0;
  // A connection never records with the configuration of an earlier one.
  sps_.clear();
  pps_.clear();
  aacConfig_.clear();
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
    AacConfig config;
    int rate = format_.audioSampleRate;
    int channels = format_.audioChannels & 0xFFFF;
    if (ParseAudioSpecificConfig(aacConfig_.data(), aacConfig_.size(), &config)) {
      if (config.sampleRate > 0) rate = config.sampleRate;
      if (ConfigChannels(config.channelConfig) > 0) channels = ConfigChannels(config.channelConfig);
    }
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
  c.videoLeftOut = videoLeftOut_;
  return c;
}

void RecordingState::RecordVideoPacket(const uint8_t* data, int size) {
  if (!data || size <= 0) return;
  const size_t n = static_cast<size_t>(size);
  std::lock_guard<std::mutex> lock(recordingLock_);
  if (n < 5) {
    // Too short for a NAL unit: not captured; in a recording a damaged
    // picture like any other.
    if (recording_ && sink_.HasVideo() && parameterSetCount_ >= 2) {
      ++videoLeftOut_;
      waitingForIdr_ = true;
    }
    return;
  }

  // A parameter set behind its start code (a sequence header of the phone).
  if (const int type = StartCodeParameterSetType(data, n)) {
    std::vector<uint8_t> nal(data + 4, data + n);
    // Later ones replace the first two as well: a recording started after
    // the phone changed its picture size needs the sets now in use.
    (type == kNalSps ? sps_ : pps_) = nal;
    if (parameterSetCount_ < 2) {
      ++parameterSetCount_;
      return;
    }
    if (recording_ && sink_.HasVideo()) {
      // Into the track, length-prefixed, in front of the next picture; a
      // repeat of the set the file already holds is not written again.
      const std::vector<uint8_t>& current = type == kNalSps ? fileSps_ : filePps_;
      std::vector<uint8_t>& pending = type == kNalSps ? pendingSps_ : pendingPps_;
      if (nal != current) {
        pending = std::move(nal);
      } else {
        pending.clear();
      }
    }
    return;
  }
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
  // A failed write is not fatal: the recording goes on with the next sample.
  sink_.WriteVideo(sample, static_cast<int>(sampleSize), scan.idr);
}

void RecordingState::RecordAudioPacket(const uint8_t* data, int size) {
  if (!data || size <= 0) return;
  std::lock_guard<std::mutex> lock(recordingLock_);
  if (mute_) return;
  if (aacConfigCount_ == 0) {
    // The connection's first audio packet is its AAC configuration; one that
    // does not read as one gives the recording no audio track.
    aacConfigCount_ = 1;
    AacConfig config;
    if (ParseAudioSpecificConfig(data, static_cast<size_t>(size), &config)) {
      aacConfig_.assign(data, data + size);
    } else {
      aacConfig_.clear();
    }
    return;
  }
  if (!recording_ || !sink_.HasAudio()) return;
  // The audio track starts with the first picture of the video track.
  if (sink_.HasVideo() && sink_.VideoSamples() == 0) return;
  sink_.WriteAudio(data, size);
}
