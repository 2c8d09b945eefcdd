#include "client/media/recording_state.h"

#include <algorithm>
#include <system_error>

#include "client/link/logger.h"
#include "client/media/aac_config.h"
#include "client/media/aac_silence.h"
#include "client/media/recording_nal.h"
#include "client/media/recording_timeline.h"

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

// The file of one recording and the thread that writes it. The sink and the
// timeline belong to the thread from its start to its end; what it counted
// is read under `countsLock`.
struct RecordingState::Writer {
  Writer(const Seams& seams, RecordingTimeline::Tracks tracks)
      : sink(seams.fileOutput), queue(seams.queueSpanMs, seams.queueBytes), timeline(std::move(tracks), &sink) {}

  void Run() {
    RecordingPacket p;
    while (queue.Pop(&p)) {
      if (p.picture) {
        timeline.Picture(std::move(p.data), p.key, p.timestampMs, p.compositionMs, p.arrivalMs);
      } else {
        timeline.Sound(std::move(p.data), p.timestampMs, p.arrivalMs);
      }
      Publish();
    }
    timeline.Finish();
    Publish();
    if (sink.VideoSamples() == 0 && sink.AudioSamples() == 0) {
      // Stopped before its first picture: a file without samples is no
      // recording anyone can play.
      sink.Discard();
      complete = false;
    } else {
      complete = sink.Close();
    }
  }
  void Publish() {
    const RecordingTimeline::Counts c = timeline.GetCounts();
    std::lock_guard<std::mutex> g(countsLock);
    counts = c;
  }
  RecordingTimeline::Counts Counts() {
    std::lock_guard<std::mutex> g(countsLock);
    return counts;
  }

  Mp4Sink sink;
  RecordingQueue queue;
  RecordingTimeline timeline;
  std::thread thread;
  bool complete = false;  // read after the thread ended
  std::mutex countsLock;
  RecordingTimeline::Counts counts;
};

RecordingState::RecordingState(Seams seams) : seams_(std::move(seams)) {}

RecordingState::~RecordingState() { StopRecord(); }

int64_t RecordingState::NowMs() const {
  return seams_.clockMs ? seams_.clockMs() : static_cast<int64_t>(GetTickCount64());
}

void RecordingState::ResetCapture(const MediaFormat& format, bool mute) {
  std::lock_guard<std::mutex> control(controlLock_);
  CloseRecording();
  std::lock_guard<std::mutex> lock(recordingLock_);
  ForgetCaptureLocked();
  format_ = format;
  mute_ = mute;
}

void RecordingState::EndConnection() {
  std::lock_guard<std::mutex> control(controlLock_);
  CloseRecording();
  std::lock_guard<std::mutex> lock(recordingLock_);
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

bool RecordingState::CreateNumberedFile(Mp4Sink& sink, const std::wstring& path, std::wstring* created) {
  // A path that names a folder is no file name to number.
  if (path.empty() || path.back() == L'\\' || path.back() == L'/') return false;
  DWORD error = ERROR_SUCCESS;
  if (sink.Create(path, &error)) {
    *created = path;
    return true;
  }
  for (int n = 2; error == ERROR_FILE_EXISTS && n <= kMaxNameNumber; ++n) {
    const std::wstring numbered = NumberedPath(path, n);
    if (sink.Create(numbered, &error)) {
      *created = numbered;
      return true;
    }
  }
  return false;
}

bool RecordingState::StartRecord(const std::wstring& path) {
  std::lock_guard<std::mutex> control(controlLock_);
  if (recording_) return true;
  // What the connection has captured so far; the file is made without the
  // recording lock, so the serving thread goes on meanwhile.
  MediaFormat format;
  std::vector<uint8_t> sps, pps, aacConfig;
  AacConfig aacFields;
  {
    std::lock_guard<std::mutex> lock(recordingLock_);
    const bool video = format_.width > 0 && format_.height > 0;
    if (video && (parameterSetCount_ < 2 || sps_.size() < 4 || pps_.empty() || format_.framesPerSecond < 1)) {
      return false;
    }
    format = format_;
    sps = sps_;
    pps = pps_;
    if (format_.audioSampleRate > 0 && !mute_) aacConfig = aacConfig_;
    aacFields = aacFields_;
  }
  const bool video = format.width > 0 && format.height > 0;
  const bool audio = !aacConfig.empty();
  if (!video && !audio) return false;

  RecordingTimeline::Tracks tracks;
  tracks.video = video;
  tracks.announcedFps = format.framesPerSecond;
  tracks.audio = audio;
  if (audio) {
    // A sample is one AAC frame of 1024 samples at the core rate of the
    // configuration (half the output rate for HE-AAC); plain AAC-LC: the
    // phone's rate.
    tracks.audioRate = aacFields.sampleRate > 0 ? aacFields.sampleRate : format.audioSampleRate;
    MakeSilentAacFrame(aacFields, &tracks.silentFrame);
  }
  auto writer = std::make_unique<Writer>(seams_, tracks);
  std::wstring created;
  if (!CreateNumberedFile(writer->sink, path, &created)) return false;
  bool ok = true;
  if (video) {
    // The size the parameter sets code; the announced one when they cannot be read.
    int width = format.width, height = format.height;
    ReadSpsPictureSize(sps.data(), sps.size(), &width, &height);
    ok = writer->sink.AddVideoTrack(static_cast<unsigned>(format.framesPerSecond), width, height, sps, pps);
  }
  if (ok && audio) {
    int channels = format.audioChannels & 0xFFFF;
    if (ConfigChannels(aacFields.channelConfig) > 0) channels = ConfigChannels(aacFields.channelConfig);
    ok = writer->sink.AddAudioTrack(tracks.audioRate, channels, aacConfig);
  }
  if (!ok || !writer->sink.Begin()) {
    writer->sink.Discard();
    return false;
  }

  Writer* w = writer.get();
  try {
    w->thread = std::thread([w] { w->Run(); });
  } catch (const std::system_error&) {
    // No thread to write the file with: no recording.
    writer->sink.Discard();
    return false;
  }
  writer_ = std::move(writer);

  std::lock_guard<std::mutex> lock(recordingLock_);
  filePath_ = created;
  queue_ = &w->queue;
  hasVideo_ = video;
  hasAudio_ = audio;
  waitingForIdr_ = video;
  fileSps_ = sps;
  filePps_ = pps;
  // Sets that changed while the file was made go in front of its first picture.
  pendingSps_.clear();
  pendingPps_.clear();
  if (video && sps_ != sps) pendingSps_ = sps_;
  if (video && pps_ != pps) pendingPps_ = pps_;
  videoLeftOut_ = 0;
  closed_ = Counters{};
  recording_ = true;
  return true;
}

void RecordingState::StopRecord() {
  std::lock_guard<std::mutex> control(controlLock_);
  CloseRecording();
}

void RecordingState::CloseRecording() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(recordingLock_);
    recording_ = false;
    queue_ = nullptr;
  }
  // The packets queued so far go into the file, then its end.
  writer_->queue.Close();
  writer_->thread.join();
  const RecordingTimeline::Counts c = writer_->Counts();
  const RecordingQueue::LeftOut behind = writer_->queue.GetLeftOut();
  if (behind.times > 0) {
    TAVRO_LOG("Recording: the disk did not keep up " << behind.times << " times; left out " << behind.pictures
                                                   << " pictures and " << behind.soundFrames << " sound frames");
  }
  std::lock_guard<std::mutex> lock(recordingLock_);
  lastCloseComplete_ = writer_->complete;
  closed_ = FileCountersLocked(c, behind);
  writer_.reset();
}

std::wstring RecordingState::FilePath() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  return filePath_;
}

bool RecordingState::LastCloseComplete() {
  std::lock_guard<std::mutex> lock(recordingLock_);
  return lastCloseComplete_;
}

RecordingState::Counters RecordingState::FileCountersLocked(const RecordingTimeline::Counts& written,
                                                            const RecordingQueue::LeftOut& behind) const {
  Counters c;
  c.videoSamples = written.pictures;
  c.audioSamples = written.soundFrames;
  c.silentFrames = written.silentFrames;
  c.audioLeftOut = written.soundLeftOut + behind.soundFrames;
  c.videoLeftOut = videoLeftOut_ + behind.pictures;
  c.picturesBehindDisk = behind.pictures;
  c.soundBehindDisk = behind.soundFrames;
  c.clockJumps = written.clockJumps;
  return c;
}

RecordingState::Counters RecordingState::GetCounters() {
  // The running file's counts come from its writer; the control lock keeps
  // it from closing meanwhile, so a close in progress is waited for.
  std::lock_guard<std::mutex> control(controlLock_);
  RecordingTimeline::Counts running;
  RecordingQueue::LeftOut behind;
  if (writer_) {
    running = writer_->Counts();
    behind = writer_->queue.GetLeftOut();
  }
  std::lock_guard<std::mutex> lock(recordingLock_);
  Counters c = writer_ ? FileCountersLocked(running, behind) : closed_;
  c.parameterSetCount = parameterSetCount_;
  c.aacConfigCount = aacConfigCount_;
  return c;
}

bool RecordingState::QueueLocked(RecordingPacket packet) {
  packet.arrivalMs = NowMs();
  return queue_->Push(std::move(packet));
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
  if (recording_ && hasVideo_) {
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
  if (!recording_ || !hasVideo_) return;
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
  RecordingPacket p;
  p.picture = true;
  p.key = scan.idr;
  p.timestampMs = timestampMs;
  p.compositionMs = compositionMs;
  // A changed SPS takes the PPS with it: a decoder forgets the PPSs of an
  // SPS that is replaced.
  if (!pendingSps_.empty() && pendingPps_.empty()) pendingPps_ = pps_;
  if (!pendingSps_.empty()) AppendLengthPrefixed(pendingSps_, &p.data);
  if (!pendingPps_.empty()) AppendLengthPrefixed(pendingPps_, &p.data);
  p.data.insert(p.data.end(), data, data + n);
  // Left out when the disk falls behind (counted by the queue); the sets
  // then wait for the next picture that goes in.
  if (!QueueLocked(std::move(p))) return;
  waitingForIdr_ = false;
  if (!pendingSps_.empty()) fileSps_.swap(pendingSps_);
  if (!pendingPps_.empty()) filePps_.swap(pendingPps_);
  pendingSps_.clear();
  pendingPps_.clear();
  if (scan.spsSize >= 4) fileSps_ = sps_;
  if (scan.ppsSize > 0) filePps_ = pps_;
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
  if (!recording_ || !hasAudio_) return;
  RecordingPacket p;
  p.timestampMs = timestampMs;
  p.data.assign(data, data + size);
  QueueLocked(std::move(p));
}
