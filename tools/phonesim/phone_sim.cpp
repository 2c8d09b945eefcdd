/*
 * Simulates a phone on one transport. Run starts a receiving thread, plays the handshake, streams
 * a clip's tags as media messages mixed with scheduled phone commands, then closes. The receiving
 * thread and Run share flags, the received messages and the stats under lock_, and each change
 * notifies changed_, which Run's waits use with Ended as their early exit. Stop may come from any
 * thread, before or during Run. The options can inject a PhoneFault at a chosen media message
 * index.
 */
#include "tools/phonesim/phone_sim.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "shared/byte_order.h"

namespace {

int64_t SteadyMs() {
  using namespace std::chrono;
  // Uses the steady clock, so waits and stream times do not move when the wall clock is changed.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How long Run waits, after its last send, for the client to close its side.
constexpr int kCloseWaitMs = 2000;
// How long the receiving thread waits per receive before it looks at its flag.
constexpr int kReceivePollMs = 100;

}  // namespace

const char* PhoneSimResultName(PhoneSimResult result) {
  switch (result) {
    case PhoneSimResult::Finished: return "finished";
    case PhoneSimResult::ByeSent: return "bye sent";
    case PhoneSimResult::ByeReceived: return "bye received";
    case PhoneSimResult::NoStart: return "no start";
    case PhoneSimResult::ConnectionLost: return "connection lost";
    case PhoneSimResult::Stopped: return "stopped";
  }
  return "?";
}

PhoneSim::PhoneSim(PhoneSimOptions options, const FlvClip* clip)
    : options_(std::move(options)), clip_(clip), epochMs_(SteadyMs()) {
  // The sort is stable, so commands with the same atMs keep the order they were given in.
  std::stable_sort(options_.commands.begin(), options_.commands.end(),
                   [](const ScheduledCommand& a, const ScheduledCommand& b) { return a.atMs < b.atMs; });
}

PhoneSim::~PhoneSim() = default;

int64_t PhoneSim::NowMs() const { return SteadyMs() - epochMs_; }

void PhoneSim::SetControlSink(std::function<void(const ClientMessage&)> sink) {
  std::lock_guard<std::mutex> g(lock_);
  sink_ = std::move(sink);
}

std::vector<ClientMessage> PhoneSim::Received() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

PhoneSimStats PhoneSim::Stats() const {
  std::lock_guard<std::mutex> g(lock_);
  return stats_;
}

void PhoneSim::Stop() {
  std::lock_guard<std::mutex> g(lock_);
  stop_ = true;
  // transport_ is non-null only while Run uses it, so Stop cancels the transport only during a
  // run.
  if (transport_) transport_->Cancel();
  changed_.notify_all();
}

bool PhoneSim::Ended() const { return stop_ || byeReceived_ || peerClosed_; }

StartFields PhoneSim::StartFieldsToSend() const {
  const FlvClipInfo info = clip_ ? clip_->info : FlvClipInfo();
  StartFields f;
  // A negative option means the value is taken from the clip's info. With no clip, the info is
  // default-constructed.
  f.width = options_.width >= 0 ? options_.width : info.width;
  f.height = options_.height >= 0 ? options_.height : info.height;
  f.framesPerSecond = options_.framesPerSecond >= 0 ? options_.framesPerSecond
                                                    : static_cast<int32_t>(std::lround(info.frameRate));
  f.reserved1 = options_.reserved1;
  f.reserved2 = options_.reserved2;
  // noAudio forces both audio fields to zero, whatever the options and the clip say.
  if (options_.noAudio) {
    f.audioSampleRate = 0;
    f.audioChannels = 0;
  } else {
    f.audioSampleRate = options_.audioSampleRate >= 0 ? options_.audioSampleRate
                                                      : (info.hasAudio ? info.audioSampleRate : 0);
    f.audioChannels = static_cast<uint32_t>(options_.audioChannels >= 0 ? options_.audioChannels
                                                                        : (info.hasAudio ? info.audioChannels : 0));
  }
  f.deviceName = options_.deviceName;
  return f;
}

void PhoneSim::ReceiveLoop(PhoneTransport* transport) {
  ClientMessageReader reader(options_.usbFraming);
  uint8_t buffer[4096];
  while (receiving_) {
    const long n = transport->Receive(buffer, sizeof buffer, kReceivePollMs);
    if (n == PhoneTransport::kTimedOut) continue;
    // Any result other than a time-out or a positive count is taken as the client closing, and it
    // ends the thread.
    if (n <= 0) {
      std::lock_guard<std::mutex> g(lock_);
      peerClosed_ = true;
      changed_.notify_all();
      break;
    }
    reader.Feed(buffer, static_cast<size_t>(n));
    ClientMessage m;
    while (reader.Next(&m)) {
      std::function<void(const ClientMessage&)> sink;
      {
        std::lock_guard<std::mutex> g(lock_);
        received_.push_back(m);
        if (m.bytes.size() >= 2 && m.bytes[0] == kControlMessageType) {
          if (m.bytes[1] == static_cast<uint8_t>(ControlCode::Start)) startReceived_ = true;
          if (m.bytes[1] == static_cast<uint8_t>(ControlCode::Bye)) byeReceived_ = true;
        }
        sink = sink_;
        changed_.notify_all();
      }
      // The sink is copied under the lock and called outside it. This lets a sink call Received,
      // Stats or Stop, which take the non-recursive lock_, without deadlocking.
      if (sink) sink(m);
    }
  }
}

bool PhoneSim::WaitUntil(int64_t sinceMs, int64_t atMs) {
  std::unique_lock<std::mutex> g(lock_);
  // The deadline is atMs after the moment sinceMs, both counted from epochMs_ on the same steady
  // clock. WaitUntil returns false when the run ended before or at the deadline.
  const auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(epochMs_ + sinceMs + atMs));
  changed_.wait_until(g, deadline, [this] { return Ended(); });
  return !Ended();
}

void PhoneSim::Hold(int holdMs) {
  std::unique_lock<std::mutex> g(lock_);
  if (holdMs < 0) {
    // A negative holdMs waits until the run ends in any way.
    changed_.wait(g, [this] { return Ended(); });
  } else {
    changed_.wait_for(g, std::chrono::milliseconds(holdMs), [this] { return Ended(); });
  }
}

bool PhoneSim::SendMessage(PhoneTransport& t, const Bytes& message, uint32_t frameType, bool byteWrites) {
  Bytes out;
  if (options_.usbFraming) {
    UsbFrameHeader h;
    h.version = kUsbFrameVersion;
    h.type = frameType;
    h.length = static_cast<uint32_t>(message.size());
    out.resize(kUsbFrameHeaderSize);
    WriteUsbFrameHeader(h, out.data());
  }
  out.insert(out.end(), message.begin(), message.end());
  bool ok = true;
  if (byteWrites) {
    // With byteWrites, each byte goes out in its own Send call, so the client has to reassemble
    // messages split at every byte.
    for (size_t i = 0; ok && i < out.size(); ++i) ok = t.Send(&out[i], 1);
  } else {
    ok = t.Send(out.data(), out.size());
  }
  if (ok) {
    std::lock_guard<std::mutex> g(lock_);
    // The count includes the frame header, and only successful sends are counted.
    stats_.bytesSent += out.size();
  }
  return ok;
}

bool PhoneSim::SendMediaMessage(PhoneTransport& t, Bytes message, int index, bool* stop) {
  const bool byteWrites = options_.fault == PhoneFault::ByteWrites;
  const bool faultHere = index == options_.faultAt;
  if (faultHere) {
    switch (options_.fault) {
      case PhoneFault::Truncate: {
        // The frame (on USB) and the media header announce the whole message.
        const size_t payload = message.size() - kMediaMessageHeaderSize;
        // Example: a 100-byte payload sends the 9-byte header and 50 bytes, while the media header
        // still says 100 and the USB frame says 109.
        Bytes cut(message.begin(), message.begin() + kMediaMessageHeaderSize + payload / 2);
        Bytes out;
        if (options_.usbFraming) {
          UsbFrameHeader h;
          h.version = kUsbFrameVersion;
          h.type = kUsbFrameTypeMessage;
          h.length = static_cast<uint32_t>(message.size());
          out.resize(kUsbFrameHeaderSize);
          WriteUsbFrameHeader(h, out.data());
        }
        out.insert(out.end(), cut.begin(), cut.end());
        *stop = true;
        return t.Send(out.data(), out.size());
      }
      case PhoneFault::LengthOver:
        // Bytes 5 to 8 are the media header's length field. These cases change only that field,
        // and the whole payload still follows.
        StoreLe32(&message[5], LoadLe32(&message[5]) + 1000u);
        break;
      case PhoneFault::LengthHuge:
        StoreLe32(&message[5], 0x7FFFFFFFu);
        break;
      case PhoneFault::LengthNegative:
        StoreLe32(&message[5], 0xFFFFFFFFu);
        break;
      case PhoneFault::LengthZero: {
        // Sends a header-only message announcing no payload ahead of the real message, which then
        // follows unchanged.
        Bytes empty(message.begin(), message.begin() + kMediaMessageHeaderSize);
        StoreLe32(&empty[5], 0);
        if (!SendMessage(t, empty, kUsbFrameTypeMessage, byteWrites)) return false;
        break;
      }
      default:
        break;
    }
  }
  if (!SendMessage(t, message, kUsbFrameTypeMessage, byteWrites)) return false;
  std::lock_guard<std::mutex> g(lock_);
  // The counts go by the type byte of the message as sent.
  if (message[0] == kFlvVideo) ++stats_.videoSent;
  if (message[0] == kFlvAudio) ++stats_.audioSent;
  return true;
}

PhoneSimResult PhoneSim::Run(PhoneTransport& transport) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Published under lock_ so that Stop can cancel it. A Stop that came before Run cancels it at
    // once.
    transport_ = &transport;
    if (stop_) transport.Cancel();
  }
  receiving_ = true;
  std::thread receiver(&PhoneSim::ReceiveLoop, this, &transport);

  // Precedence: Stop first, then a Bye from the client, then a closed connection, then the given
  // result.
  auto endReason = [this](PhoneSimResult otherwise) {
    if (stop_) return PhoneSimResult::Stopped;
    if (byeReceived_) return PhoneSimResult::ByeReceived;
    if (peerClosed_) return PhoneSimResult::ConnectionLost;
    return otherwise;
  };

  auto play = [&]() -> PhoneSimResult {
    const PhoneFault fault = options_.fault;
    // Silent sends nothing at all and only holds the connection.
    if (fault == PhoneFault::Silent) {
      Hold(options_.holdMs);
      return endReason(PhoneSimResult::Finished);
    }

    // Handshake.
    Bytes status = MakeStatusMessage(static_cast<uint8_t>(options_.protocolVersion), options_.statusFlag);
    if (fault == PhoneFault::ShortStatus) status.resize(2);
    if (!SendMessage(transport, status, kUsbFrameTypeMessage, false)) return endReason(PhoneSimResult::NoStart);
    if (options_.sendSettings) {
      // A pause of handshakeGapMs before Settings, cut short when the run ends. Its result is not
      // checked, but the Start wait below checks stop_ and peerClosed_.
      WaitUntil(NowMs(), options_.handshakeGapMs);
      if (!SendMessage(transport, MakePhoneSettingsMessage(options_.settings), kUsbFrameTypeMessage, false))
        return endReason(PhoneSimResult::NoStart);
    }
    {
      std::unique_lock<std::mutex> g(lock_);
      // Waits up to startTimeoutMs for the client's Start. A Stop or a closed connection ends the
      // wait early, and either one returns without sending start information.
      changed_.wait_for(g, std::chrono::milliseconds(options_.startTimeoutMs),
                        [this] { return startReceived_ || stop_ || peerClosed_; });
      if (stop_) return PhoneSimResult::Stopped;
      if (!startReceived_) return PhoneSimResult::NoStart;
      stats_.startReceived = true;
    }
    Bytes start = MakeStartInformationMessage(StartFieldsToSend());
    if (fault == PhoneFault::ShortStart) start.resize(kStartInformationSize - 1);
    if (!SendMessage(transport, start, kUsbFrameTypeStart, false)) return endReason(PhoneSimResult::ConnectionLost);

    // Media phase.
    const int64_t streamStart = NowMs();
    const bool byteWrites = fault == PhoneFault::ByteWrites;
    size_t nextCommand = 0;
    // Sends, in order, every command due by upToMs. With wait, it first waits for each command's
    // time after streamStart. A Bye command ends the stream at once.
    auto sendCommandsDue = [&](int64_t upToMs, bool wait) -> int {  // 1 sent Bye, -1 failed, 0 go on
      while (nextCommand < options_.commands.size() && options_.commands[nextCommand].atMs <= upToMs) {
        const ScheduledCommand& c = options_.commands[nextCommand++];
        if (wait && !WaitUntil(streamStart, c.atMs)) return -1;
        if (!SendMessage(transport, MakePhoneCommand(c.code, c.argument), kUsbFrameTypeMessage, byteWrites))
          return -1;
        {
          std::lock_guard<std::mutex> g(lock_);
          ++stats_.commandsSent;
        }
        if (c.code == static_cast<uint8_t>(PhoneCommandCode::Bye)) return 1;
      }
      return 0;
    };

    int index = 0;
    uint32_t loopOffset = 0;
    // At least 1 ms, so each loop moves the timestamps forward even when a clip reports zero
    // duration.
    const uint32_t clipDuration = clip_ ? std::max<uint32_t>(clip_->info.durationMs, 1) : 0;
    // The stream goes on across loops: the configurations are sent once,
    // except for a clip whose picture changes on the way (a second sequence
    // header, or parameter sets inside a picture), whose every play starts
    // with its sequence header again, as a phone sends one whenever its
    // picture changes.
    const bool changesPicture = clip_ && ChangesParameterSets(*clip_);
    // loops <= 0 repeats the clip until something ends the run.
    for (int loop = 0; clip_ && (options_.loops <= 0 || loop < options_.loops); ++loop) {
      const int sentBefore = index;
      for (const FlvTag& tag : clip_->tags) {
        if (!IsStreamedTag(tag)) continue;
        if (options_.noAudio && tag.type == kFlvAudio) continue;
        if (loop > 0 && (tag.IsAacConfig() || (tag.IsAvcSequenceHeader() && !changesPicture))) continue;
        // Example: with a 10000 ms clip, a tag at 40 ms in the second loop is due 10040 ms after
        // streamStart and is stamped clockBase + 10040.
        const int64_t due = int64_t(loopOffset) + tag.timestamp;
        int r;
        // In real time, the commands due before the tag and then the tag itself each wait for
        // their times. Otherwise tags go out as fast as possible, and only commands already due by
        // the clock are sent between them.
        if (options_.realTime) {
          r = sendCommandsDue(due, true);
          if (r == 0 && !WaitUntil(streamStart, due)) r = -1;
        } else {
          r = sendCommandsDue(NowMs() - streamStart, false);
        }
        if (r > 0) return PhoneSimResult::ByeSent;
        if (r < 0 || Ended()) return endReason(PhoneSimResult::ConnectionLost);
        // Stall stops sending at media message index faultAt and holds the connection instead.
        if (fault == PhoneFault::Stall && index >= options_.faultAt) {
          Hold(options_.holdMs < 0 ? -1 : options_.holdMs);
          return endReason(PhoneSimResult::Finished);
        }
        bool stop = false;
        if (!SendMediaMessage(transport, MakeMediaMessage(tag, options_.clockBase + loopOffset + tag.timestamp),
                              index, &stop))
          return endReason(PhoneSimResult::ConnectionLost);
        ++index;
        if (stop) return PhoneSimResult::Finished;
      }
      if (index == sentBefore) break;  // nothing to stream: do not spin
      loopOffset += clipDuration;
    }
    // Commands scheduled past the end of the clip.
    const int r = sendCommandsDue(INT64_MAX, true);
    // The INT64_MAX bound sent every remaining command, each at its own time, even when not
    // streaming in real time.
    if (r > 0) return PhoneSimResult::ByeSent;
    if (r < 0) return endReason(PhoneSimResult::ConnectionLost);
    Hold(options_.holdMs);
    return endReason(PhoneSimResult::Finished);
  };

  PhoneSimResult result = play();

  // Close: no more sends, then give the client time to read everything and
  // close its side, so that none of our bytes is lost to a reset.
  transport.ShutdownSend();
  {
    std::unique_lock<std::mutex> g(lock_);
    // Waits up to 2 s for the client to close or for Stop. A client that never closes costs the
    // whole wait.
    changed_.wait_for(g, std::chrono::milliseconds(kCloseWaitMs), [this] { return peerClosed_ || stop_; });
  }
  // Clearing receiving_ ends the receiver's loop at its next poll. The transport is also cancelled
  // before join, which waits for the thread to finish.
  receiving_ = false;
  transport.Cancel();
  receiver.join();
  {
    std::lock_guard<std::mutex> g(lock_);
    // Cleared under lock_ so that a later Stop no longer touches this transport.
    transport_ = nullptr;
  }
  // A Bye from the client that arrived while we were closing still counts.
  if (result == PhoneSimResult::ConnectionLost && byeReceived_) result = PhoneSimResult::ByeReceived;
  return result;
}
