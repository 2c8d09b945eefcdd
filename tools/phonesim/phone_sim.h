// Phone simulator core: plays the phone app's part of the phone protocol
// over a connected transport, for tests (in-process or as the phonesim
// program) and for demos.
//
// One run: send Status with the chosen protocol version (and, optionally,
// the phone's Settings), wait for the client's Start, send the start
// information, then stream the clip's video and audio tags as media
// messages, at the clip's own pace or as fast as possible, sending scheduled
// phone commands (Record, Snapshot, Bye) on the way. Every message the client
// sends is recorded. On request it misbehaves (`PhoneFault`) for the
// hostile-input tests of the phone link.
//
// The transport is a seam: TCP (tcp_transport.h) for Wi-Fi; the USB path
// through usbmuxd plugs in as another `PhoneTransport` with `usbFraming` set,
// so that every message travels behind a UsbFrameHeader.
//
// Plain C++ with no platform header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/link/protocol.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/phonesim/phone_messages.h"

// A connected byte stream to the client.
class PhoneTransport {
public:
  static constexpr long kTimedOut = -2;

  virtual ~PhoneTransport() = default;
  // Sends all bytes; false when the connection failed or was cancelled.
  virtual bool Send(const uint8_t* data, size_t size) = 0;
  // Receives at most `size` bytes, waiting at most `timeoutMs`: the count
  // (> 0), 0 when the peer closed, kTimedOut, or -1 on failure.
  virtual long Receive(uint8_t* data, size_t size, int timeoutMs) = 0;
  // No more sends; the peer sees the end of the stream.
  virtual void ShutdownSend() = 0;
  // Makes pending and later Send and Receive calls fail soon. Any thread.
  virtual void Cancel() = 0;
};

// Ways to misbehave. N (`faultAt`) counts whole media messages sent before
// the fault.
enum class PhoneFault {
  None,
  Silent,          // send nothing at all after connecting; hold the connection
  ShortStatus,     // a Status of 2 bytes (0x88 0x10), then wait for Start as usual
  ShortStart,      // a start information of 284 bytes
  Stall,           // after N media messages send nothing more; hold the connection
  Truncate,        // message N: its header and half its payload, then close
  LengthOver,      // message N announces 1000 bytes more than it carries; streaming goes on
  LengthHuge,      // message N announces 0x7FFFFFFF bytes and carries its real payload
  LengthNegative,  // message N announces -1 and carries its real payload
  LengthZero,      // message N is a header of length 0 alone; streaming goes on
  ByteWrites,      // every byte of the media phase in its own send
};

struct ScheduledCommand {
  uint8_t code = 0;      // PhoneCommandCode
  uint8_t argument = 0;
  uint32_t atMs = 0;     // after the start information was sent
};

struct PhoneSimOptions {
  // Handshake.
  int protocolVersion = kProtocolVersion;
  uint8_t statusFlag = 0;
  bool sendSettings = false;
  PhoneSettings settings;
  int handshakeGapMs = 50;     // pause between Status and Settings (one receive per message)
  int startTimeoutMs = 10000;  // waiting for Start
  // Start information: negative values are taken from the clip.
  int32_t width = -1;
  int32_t height = -1;
  int32_t framesPerSecond = -1;
  int32_t audioSampleRate = -1;
  int32_t audioChannels = -1;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  std::u16string deviceName = u"Tavro Test Phone";
  bool noAudio = false;        // announce sample rate 0 and send no audio tags
  // Streaming.
  bool realTime = true;        // pace by the clip's timestamps
  int loops = 1;               // times the clip is played; 0: until stopped
  uint32_t clockBase = 0;      // added to every timestamp (wraps)
  std::vector<ScheduledCommand> commands;
  // After the stream (or a Silent/Stall fault): keep the connection up to
  // this long, or until the client closes it or Stop; negative: no limit.
  int holdMs = 0;
  // Transport framing and misbehaviour.
  bool usbFraming = false;
  PhoneFault fault = PhoneFault::None;
  int faultAt = 0;
};

enum class PhoneSimResult {
  Finished,        // streamed the clip (and the faults asked for) and closed
  ByeSent,         // sent a Bye command and closed
  ByeReceived,     // the client said Bye
  NoStart,         // no Start arrived (time-out, or the client closed)
  ConnectionLost,  // a send failed or the client closed while streaming
  Stopped,         // Stop was called
};
const char* PhoneSimResultName(PhoneSimResult result);

struct PhoneSimStats {
  bool startReceived = false;
  int videoSent = 0;     // media messages sent, by type
  int audioSent = 0;
  int commandsSent = 0;
  uint64_t bytesSent = 0;
};

class PhoneSim {
public:
  PhoneSim(PhoneSimOptions options, const FlvClip* clip);
  ~PhoneSim();
  PhoneSim(const PhoneSim&) = delete;
  PhoneSim& operator=(const PhoneSim&) = delete;

  // Plays one connection over `transport` (one Run per object); returns when
  // it is over. On the way out the sending side is shut down, the client is
  // given up to 2 s to close its side, and the transport is cancelled.
  PhoneSimResult Run(PhoneTransport& transport);
  // Ends a Run from any thread.
  void Stop();

  // Called on the receiving thread for each message from the client.
  void SetControlSink(std::function<void(const ClientMessage&)> sink);
  std::vector<ClientMessage> Received() const;
  PhoneSimStats Stats() const;

  // The start information this run sends (options over the clip's values).
  StartFields StartFieldsToSend() const;

private:
  void ReceiveLoop(PhoneTransport* transport);
  bool SendMessage(PhoneTransport& t, const Bytes& message, uint32_t frameType, bool byteWrites);
  bool SendMediaMessage(PhoneTransport& t, Bytes message, int index, bool* stop);
  // Waits until `deadline` ms after `since`, Stop, the client's Bye or close.
  // False when the wait was cut short.
  bool WaitUntil(int64_t sinceMs, int64_t atMs);
  void Hold(int holdMs);
  bool Ended() const;
  int64_t NowMs() const;

  PhoneSimOptions options_;
  const FlvClip* clip_;
  int64_t epochMs_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::function<void(const ClientMessage&)> sink_;
  std::vector<ClientMessage> received_;
  PhoneSimStats stats_;
  bool startReceived_ = false;
  std::atomic<bool> byeReceived_{false};
  std::atomic<bool> peerClosed_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> receiving_{false};
  PhoneTransport* transport_ = nullptr;
};
