/*
 * Writes one MP4 file through libavformat's mp4 muxer, with a custom AVIO context whose write and
 * seek callbacks act on a Win32 file handle, so every byte passes through output_. Create opens
 * the file and allocates the I/O context, the format context and one reusable packet; the
 * Add*Track calls attach streams that carry their decoder configuration as extradata; Begin writes
 * the header. WriteSample rescales each sample's times from the caller's tick rate into the
 * stream's time base and passes the caller's bytes to av_write_frame. Close writes the trailer and
 * Discard deletes the file; both end in Release, which frees everything and resets the state so
 * that Create can run again.
 */
#include "client/media/mp4_sink.h"

#include <cstring>

#include "client/media/recording_nal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

// Size of the buffer given to avio_alloc_context; the muxer's output collects there before
// WriteCallback receives it.
constexpr int kIoBufferSize = 64 * 1024;

// A padded copy of a configuration block for codec parameters (FFmpeg frees
// it with the parameters).
bool SetExtraData(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
  // av_mallocz zeroes the padding that FFmpeg requires after extradata; extradata_size counts only
  // the real bytes.
  par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
  return true;
}

}  // namespace

Mp4Sink::Mp4Sink(FileOutput output) : output_(std::move(output)) {
  if (!output_) {
    // WriteFile may write fewer bytes than asked, so the lambda loops; a write of zero bytes
    // counts as failure rather than looping forever.
    output_ = [](HANDLE file, const uint8_t* data, DWORD size) {
      DWORD done = 0;
      while (done < size) {
        DWORD written = 0;
        if (!WriteFile(file, data + done, size - done, &written, nullptr) || written == 0) return false;
        done += written;
      }
      return true;
    };
  }
}

Mp4Sink::~Mp4Sink() { Close(); }

// opaque is the Mp4Sink given to avio_alloc_context in Create. A failed output becomes
// AVERROR(EIO), which AVIO records in io_->error, and Close checks that.
int Mp4Sink::WriteCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Mp4Sink*>(opaque);
  if (size < 0 || !self->output_(self->file_, buffer, static_cast<DWORD>(size))) return AVERROR(EIO);
  return size;
}

// The muxer seeks back in the file to patch box headers. AVSEEK_SIZE asks only for the file size,
// without moving the pointer. AVSEEK_FORCE is masked off, so SEEK_SET|AVSEEK_FORCE maps to
// FILE_BEGIN.
int64_t Mp4Sink::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Mp4Sink*>(opaque);
  LARGE_INTEGER to;
  if (whence & AVSEEK_SIZE) {
    return GetFileSizeEx(self->file_, &to) ? to.QuadPart : AVERROR(EIO);
  }
  DWORD method;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default: return AVERROR(EINVAL);
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(self->file_, distance, &to, method)) return AVERROR(EIO);
  return to.QuadPart;
}

bool Mp4Sink::Create(const std::wstring& path, DWORD* error) {
  if (error) *error = ERROR_SUCCESS;
  Close();
  // An embedded NUL would make c_str() name a shorter path than the one given.
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    if (error) *error = ERROR_INVALID_NAME;
    return false;
  }
  // CREATE_NEW: a recording never replaces a file that is already there.
  file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  // The sample counts reset only here, so after Close they still report the last file.
  path_ = path;
  videoSamples_ = audioSamples_ = 0;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer) io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, WriteCallback, SeekCallback);
  // The buffer belongs to io_ only once avio_alloc_context succeeds; before that it has to be
  // freed here.
  if (!io_) av_free(buffer);
  if (!io_ || avformat_alloc_output_context2(&context_, nullptr, "mp4", nullptr) < 0 || !context_ ||
      !(packet_ = av_packet_alloc())) {
    if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
    // IsOpen is already true at this point, so Discard also deletes the empty file just created.
    Discard();
    return false;
  }
  context_->pb = io_;
  // The bytes go out a full buffer at a time, not one write per sample.
  context_->flush_packets = 0;
  return true;
}

bool Mp4Sink::AddVideoTrack(unsigned fps, int width, int height, const std::vector<uint8_t>& sps,
                            const std::vector<uint8_t>& pps) {
  // Tracks can only be added between Create and Begin, and each kind only once.
  if (!context_ || begun_ || video_) return false;
  if (fps < 1 || fps > unsigned(kVideoTimeScale) || width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF) {
    return false;
  }
  std::vector<uint8_t> avcc;
  if (!BuildAvcDecoderConfig(sps, pps, &avcc)) return false;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream) return false;
  stream->time_base = AVRational{1, kVideoTimeScale};
  stream->avg_frame_rate = AVRational{int(fps), 1};
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->width = width;
  par->height = height;
  // The stream has already been added when this fails, but video_ stays null and later writes to
  // the video track are refused.
  if (!SetExtraData(par, avcc)) return false;
  video_ = stream;
  return true;
}

bool Mp4Sink::AddAudioTrack(int sampleRate, int channels, const std::vector<uint8_t>& aacConfig) {
  if (!context_ || begun_ || audio_) return false;
  if (sampleRate < 1 || sampleRate > 192000 || channels < 1 || channels > 8 || aacConfig.empty()) return false;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream) return false;
  stream->time_base = AVRational{1, sampleRate};
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->sample_rate = sampleRate;
  par->frame_size = kAudioSampleDuration;
  av_channel_layout_default(&par->ch_layout, channels);
  if (!SetExtraData(par, aacConfig)) return false;
  // Kept so that WriteSound rescales its sample-rate ticks into the stream's time base.
  audioTimeScale_ = sampleRate;
  audio_ = stream;
  return true;
}

bool Mp4Sink::Begin() {
  if (!context_ || begun_ || (!video_ && !audio_)) return false;
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "movie_timescale", kMovieTimeScale, 0);
  // Setting it to 0 makes the muxer write the iods box.
  av_dict_set_int(&options, "skip_iods", 0, 0);  // the object descriptor box, as MP4 players expect
  if (video_) av_dict_set_int(&options, "video_track_timescale", kVideoTimeScale, 0);
  // Recognised options are consumed from the dictionary and the remainder is freed below. The
  // muxer may change each stream's time_base here.
  const int result = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (result < 0) return false;
  begun_ = true;
  return true;
}

bool Mp4Sink::WriteSample(AVStream* stream, int64_t dts, int64_t pts, int64_t duration, int timeScale,
                          const uint8_t* data, size_t size, bool sync) {
  // The limit exists because AVPacket::size is an int.
  if (!begun_ || !stream || !data || size == 0 || size > 0x7FFFFFFF) return false;
  // The muxer may have settled on another time base for the stream.
  const AVRational ticks{1, timeScale};
  // The packet borrows the caller's buffer and has no buf reference, so nothing is copied.
  av_packet_unref(packet_);
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(size);
  packet_->stream_index = stream->index;
  // The identity applies when the muxer kept 1/timeScale; otherwise, for example, dts 3003 at
  // 1/90000 becomes 1001 at 1/30000.
  packet_->dts = av_rescale_q(dts, ticks, stream->time_base);
  packet_->pts = av_rescale_q(pts, ticks, stream->time_base);
  packet_->duration = av_rescale_q(duration, ticks, stream->time_base);
  packet_->flags = sync ? AV_PKT_FLAG_KEY : 0;
  const int result = av_write_frame(context_, packet_);
  // Clearing the borrowed pointer leaves packet_ with no reference to the caller's bytes.
  packet_->data = nullptr;
  packet_->size = 0;
  return result >= 0;
}

bool Mp4Sink::WritePicture(const uint8_t* data, size_t size, bool key, int64_t dts, int64_t pts, int64_t duration) {
  if (!WriteSample(video_, dts, pts, duration, kVideoTimeScale, data, size, key)) return false;
  ++videoSamples_;
  return true;
}

bool Mp4Sink::WriteSound(const uint8_t* data, size_t size, int64_t index) {
  // Sound frame index 3 gives dts = pts = 3072 ticks, one frame of 1024 ticks long.
  const int64_t dts = index * kAudioSampleDuration;
  if (!WriteSample(audio_, dts, dts, kAudioSampleDuration, audioTimeScale_, data, size, true)) return false;
  ++audioSamples_;
  return true;
}

bool Mp4Sink::Close() {
  if (!IsOpen()) return false;
  // The file counts as complete only when the header was written, the trailer succeeded, and
  // (below) AVIO has no write error. A file whose trailer failed is still kept.
  bool complete = begun_ && av_write_trailer(context_) >= 0;
  if (io_) {
    // The flush pushes the buffered tail through WriteCallback, so failures in it show in
    // io_->error.
    avio_flush(io_);
    if (io_->error < 0) complete = false;
  }
  Release();
  return complete;
}

void Mp4Sink::Discard() {
  const bool created = IsOpen();
  // The path is copied first because Release clears path_.
  const std::wstring path = path_;
  Release();
  if (created) DeleteFileW(path.c_str());
}

void Mp4Sink::Release() {
  if (context_) {
    // pb is detached so that avformat_free_context leaves the custom I/O context alone; it is
    // freed below through io_->buffer rather than the pointer allocated in Create.
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
  }
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  av_packet_free(&packet_);
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  path_.clear();
  video_ = audio_ = nullptr;
  begun_ = false;
  audioTimeScale_ = 0;
}
