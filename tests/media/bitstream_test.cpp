// Packet queues, the length-prefix rewrite and the AAC configuration reader:
// the pieces that take the phone's bytes and must stay bounded and in bounds.
// No windows.h: builds natively too (g++ with sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/media/aac_config.h"
#include "client/media/annexb.h"
#include "client/media/media_packet.h"

namespace {

// --- PacketQueue ---------------------------------------------------------

// Packets are written as strings: "K" a keyframe, "p" another packet, "e"
// an empty one, "S"/"P" a sequence parameter set / picture parameter set as
// the media centre queues them (behind a start code, not keyframes); each
// gets its position in the string as its time.
void Fill(PacketQueue& q, const std::string& packets, int size = 100, int firstTime = 0) {
  // One zeroed source serves every plain packet, so `size` must stay at or below 4096.
  static const uint8_t bytes[4096] = {};
  // Parameter sets are pushed with start code length 4, so the queue holds them as 00 00 00 01
  // followed by these bytes.
  static const uint8_t sps[4] = {0x67, 0x42, 0, 0x1f}, pps[4] = {0x68, 0xce, 0x3c, 0x80};
  int t = firstTime;
  for (char c : packets) {
    if (c == 'S' || c == 'P') {
      q.Push(MakeMediaPacket(c == 'S' ? sps : pps, 4, t++, 4, false));
    } else {
      q.Push(MakeMediaPacket(bytes, c == 'e' ? 0 : size, t++, 0, c == 'K'));
    }
  }
}

// For a packet with a 4-byte start code, data[4] is the first byte after the start code; NAL type
// 7 there means a sequence parameter set, anything else is reported as a picture parameter set.
char Kind(const MediaPacket& p) {
  if (p.IsEmpty()) return 'e';
  if (p.startCodeLength == 4) return (p.data[4] & 0x1f) == 7 ? 'S' : 'P';
  return p.keyframe ? 'K' : 'p';
}

// Takes everything queued, front first, as "K12 p13 ..." (times after the kind).
std::string Drain(PacketQueue& q) {
  // Pops only while Count is above zero, because Pop on an empty queue waits for a push.
  std::string s;
  while (q.Count() > 0) {
    std::unique_ptr<MediaPacket> p = q.Pop();
    if (!s.empty()) s += ' ';
    s += Kind(*p);
    s += std::to_string(p->timestampMs);
  }
  return s;
}

struct QueueCase {
  const char* name;
  int limit;
  bool keyframeAware;
  size_t maxBytes;
  const char* queued;  // pushed first
  const char* pushed;  // then these
  // Expected count after all pushes.
  size_t count;        // queued afterwards
  const char* front;   // first packet afterwards ("" when empty)
};

// A byte cap so large that only the packet-count limit decides.
constexpr size_t kBig = 1 << 30;
// Bytes() charges each packet its size plus kPacketOverhead, so the caps below are written in
// whole 100-byte packets.
constexpr size_t kCost = 100 + PacketQueue::kPacketOverhead;  // one 100-byte packet

// Example: "ppK" plus 27 "p" fills the limit of 30; pushing p30 drops p0 and p1 in front of the
// keyframe, leaving 28 plus the new one, 29 packets with K2 in front. Under a byte cap of 10
// packets, "Kpppppppp" plus p9 fits; p10 overflows, and with no later keyframe everything goes,
// leaving p10 alone.
const QueueCase kQueueCases[] = {
    {"video below its limit keeps everything", 30, true, kBig, "Kppppppppppppppppppppppppppp", "p", 29, "K0"},
    {"full video queue with a keyframe in front grows past its limit", 30, true, kBig,
     "Kppppppppppppppppppppppppppppp", "p", 31, "K0"},
    {"full video queue drops the non-key run before the first keyframe", 30, true, kBig,
     "ppKppppppppppppppppppppppppppp", "p", 29, "K2"},
    {"a longer non-key run before the keyframe goes too", 30, true, kBig, "ppppKppppppppppppppppppppppppp",
     "p", 27, "K4"},
    {"full video queue without any keyframe empties before the append", 30, true, kBig,
     "pppppppppppppppppppppppppppppp", "p", 1, "p30"},
    {"full audio queue drops its oldest and stays at 8", 8, false, kBig, "pppppppp", "p", 8, "p1"},
    {"audio queue past its limit by many pushes stays at 8", 8, false, kBig, "pppppppp", "pppppppppp", 8, "p10"},
    {"an empty packet deletes everything and stays as the wake-up", 30, true, kBig, "Kppppp", "e", 1, "e0"},
    {"byte cap: a stalled keyframe in front no longer holds everything", 30, true, 10 * kCost,
     "Kpppppppp", "pp", 1, "p10"},
    {"byte cap drops to the next keyframe", 30, true, 10 * kCost, "KppppKppp", "pp", 6, "K5"},
    {"byte cap on a plain queue drops the oldest", 100, false, 4 * kCost, "pppp", "pp", 4, "p2"},
    {"a packet larger than the cap is kept alone", 30, true, kCost / 2, "Kpp", "K", 1, "K3"},
};

TEST(PacketQueue, LimitsKeyframesAndByteCap) {
  for (const QueueCase& c : kQueueCases) {
    PacketQueue q(c.limit, c.keyframeAware, c.maxBytes);
    Fill(q, c.queued);
    // The second fill continues the times where the first stopped, so each packet's time is its
    // index across both strings.
    Fill(q, c.pushed, 100, static_cast<int>(std::string(c.queued).size()));
    EXPECT_EQ(q.Count(), c.count) << c.name;
    // At least kCost is allowed, since a single packet larger than the cap stays queued alone.
    EXPECT_LE(q.Bytes(), std::max(c.maxBytes, kCost)) << c.name;
    std::string all = Drain(q);
    // Only the first token of the drained string is compared with `front`.
    EXPECT_EQ(all.substr(0, all.find(' ')), c.front) << c.name << ": " << all;
  }
}

// A pin that starts late finds its queue full from the connection's start:
// the parameter sets in front must survive whatever is dropped, or no
// picture of the connection decodes.
TEST(PacketQueue, ParameterSetsSurviveEveryDrop) {
  struct Case {
    const char* name;
    int limit;
    size_t maxBytes;
    const char* queued;
    const char* pushed;
    const char* drained;  // what the pin thread takes afterwards
  };
  // Example: "SPpppK" fills the limit of 6; pushing p6 drops the three pictures before K5 but
  // keeps S0 and P1 in front, leaving "S0 P1 K5 p6".
  const Case cases[] = {
      {"limit: the run before the keyframe goes, the sets stay", 6, kBig, "SPpppK", "p", "S0 P1 K5 p6"},
      {"limit: sets in front of a keyframe drop nothing", 4, kBig, "SPKp", "p", "S0 P1 K2 p3 p4"},
      {"byte cap: the keyframe's whole group goes, the sets stay", 30, 6 * kCost, "SPKpppKp", "pp",
       "S0 P1 K6 p7 p8 p9"},
      {"byte cap with no keyframe left keeps the sets in front", 30, 3 * kCost, "SPKppp", "p", "S0 P1 p5 p6"},
      {"a newer sequence header replaces the kept one", 6, kBig, "SPppSPpK", "p", "S4 P5 p6 K7 p8"},
  };
  for (const Case& c : cases) {
    PacketQueue q(c.limit, true, c.maxBytes);
    Fill(q, c.queued);
    Fill(q, c.pushed, 100, static_cast<int>(std::string(c.queued).size()));
    EXPECT_EQ(Drain(q), c.drained) << c.name;
  }
}

TEST(PacketQueue, StalledConsumerCannotGrowAVideoQueueWithoutBound) {
  // A keyframe that is never taken, then a minute of 30 fps pictures of 20 KB
  // with a keyframe every second.
  const size_t cap = 2 * 1024 * 1024;
  // A 2 MiB cap holds about 104 pictures of 20000 bytes each, far fewer than the 1800 pushed.
  PacketQueue q(30, true, cap);
  static const uint8_t picture[20000] = {};
  size_t most = 0;
  for (int i = 0; i < 1800; ++i) {
    q.Push(MakeMediaPacket(picture, sizeof picture, i, 0, i % 30 == 0));
    most = std::max(most, q.Bytes());
  }
  EXPECT_LE(most, cap);
  std::unique_ptr<MediaPacket> front = q.Pop();
  // Drops under the byte cap go back to a keyframe boundary, so what is left begins with a
  // keyframe.
  EXPECT_TRUE(front->keyframe) << "what is left starts at a keyframe";
}

TEST(PacketQueue, PopWaitsForAPushAndHandsPacketsOverInOrder) {
  PacketQueue q(8, false, kBig);
  auto taken = std::async(std::launch::async, [&q] {
    std::vector<int> times;
    for (int i = 0; i < 3; ++i) times.push_back(q.Pop()->timestampMs);
    return times;
  });
  // The taker must still be blocked after 50 ms, because Pop waits on an empty queue.
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  Fill(q, "ppp", 10, 7);
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(taken.get(), (std::vector<int>{7, 8, 9}));
  // Popping every packet brings the byte count back to zero.
  EXPECT_EQ(q.Bytes(), 0u);
}

TEST(MakeMediaPacket, StartCodeEmptyAndNegative) {
  const uint8_t sps[3] = {0x67, 0x42, 0x00};
  // Start code length 4 prepends 00 00 00 01, so a 3-byte unit becomes a 7-byte packet.
  auto p = MakeMediaPacket(sps, 3, 5, 4, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size, 7);
  EXPECT_EQ(std::vector<uint8_t>(p->data.get(), p->data.get() + 7),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0x00}));
  EXPECT_EQ(p->startCodeLength, 4);
  EXPECT_EQ(p->timestampMs, 5);

  auto e = MakeMediaPacket(sps, 0, 5, 4, true);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->IsEmpty()) << "len 0 is empty whatever the start code says";
  EXPECT_EQ(e->data, nullptr);

  // A negative length and a null source both give no packet at all.
  EXPECT_EQ(MakeMediaPacket(sps, -1, 5, 0, false), nullptr);
  EXPECT_EQ(MakeMediaPacket(nullptr, 3, 5, 0, false), nullptr);
}

// --- length prefixes -----------------------------------------------------

struct RewriteCase {
  const char* name;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  // Number of length prefixes the call reports it rewrote.
  int rewritten;
};

TEST(RewriteLengthPrefixes, StaysInsideThePacket) {
  // Each 4-byte big-endian length becomes 00 00 00 01 and the walk skips that many bytes to the
  // next prefix. In "trailing 3 bytes" the zero length moves the walk to offset 4, where only
  // three bytes remain, so nothing more is touched; in "last length points past the end" the
  // prefix at offset 5 is still rewritten, and the count is 2.
  const RewriteCase cases[] = {
      {"two units", {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, 2},
      {"last length points past the end", {0, 0, 0, 1, 0x65, 0, 0, 0, 9, 0x41}, {0, 0, 0, 1, 0x65, 0, 0, 0, 1, 0x41},
       2},
      {"huge length does not wrap", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, {0, 0, 0, 1, 1, 2, 3, 4}, 1},
      {"shorter than 4 bytes untouched", {0, 0, 2}, {0, 0, 2}, 0},
      {"trailing 3 bytes untouched", {0, 0, 0, 0, 7, 7, 7}, {0, 0, 0, 1, 7, 7, 7}, 1},
      {"zero lengths", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 1}, 2},
  };
  for (const RewriteCase& c : cases) {
    // Exactly sized heap copy, so a sanitizer sees any stray access.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.in.size()]);
    std::copy(c.in.begin(), c.in.end(), buf.get());
    EXPECT_EQ(RewriteLengthPrefixes(buf.get(), c.in.size()), c.rewritten) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(buf.get(), buf.get() + c.in.size()), c.out) << c.name;
  }
  // A null buffer rewrites nothing, whatever the size.
  EXPECT_EQ(RewriteLengthPrefixes(nullptr, 8), 0);
}

// --- AAC configuration ---------------------------------------------------

struct AscCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool ok;
  int objectType, sampleRate, channels, extRate;
  bool sbr;
};

TEST(ParseAudioSpecificConfig, Table) {
  // Example: 0x12 0x10 is 5 bits of object type 2, 4 bits of rate index 4 (44100) and 4 bits of
  // channel configuration 2. Rate index 15 is followed by an explicit 24-bit rate, giving 1000 in
  // "escape rate". Object type 5 adds an extension rate and the core type, and the core type 2 is
  // what gets reported.
  const AscCase cases[] = {
      {"LC 44100 stereo", {0x12, 0x10}, true, 2, 44100, 2, 0, false},
      {"LC 44100 stereo with sync extension", {0x12, 0x10, 0x56, 0xE5, 0x00}, true, 2, 44100, 2, 0, false},
      {"LC 48000 mono", {0x11, 0x88}, true, 2, 48000, 1, 0, false},
      {"HE-AAC 22050 core, 44100 out", {0x2B, 0x92, 0x08, 0x00}, true, 2, 22050, 2, 44100, true},
      {"escape rate", {0x17, 0x80, 0x01, 0xF4, 0x10}, true, 2, 1000, 2, 0, false},
      {"one byte", {0x12}, false, 0, 0, 0, 0, false},
      {"reserved rate index 13", {0x16, 0x90}, false, 0, 0, 0, 0, false},
      {"channel configuration 8", {0x12, 0x40}, false, 0, 0, 0, 0, false},
      {"object type 0", {0x02, 0x10}, false, 0, 0, 0, 0, false},
      {"object type 6 (not AAC)", {0x32, 0x10}, false, 0, 0, 0, 0, false},
      {"SBR without its core type", {0x2B, 0x92}, false, 0, 0, 0, 0, false},
      {"longer than any configuration", std::vector<uint8_t>(40, 0x12), false, 0, 0, 0, 0, false},
  };
  for (const AscCase& c : cases) {
    AacConfig config;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[c.bytes.size()]);
    std::copy(c.bytes.begin(), c.bytes.end(), buf.get());
    EXPECT_EQ(ParseAudioSpecificConfig(buf.get(), c.bytes.size(), &config), c.ok) << c.name;
    // On failure the config's contents are not checked.
    if (!c.ok) continue;
    EXPECT_EQ(config.objectType, c.objectType) << c.name;
    EXPECT_EQ(config.sampleRate, c.sampleRate) << c.name;
    EXPECT_EQ(config.channelConfig, c.channels) << c.name;
    EXPECT_EQ(config.extSampleRate, c.extRate) << c.name;
    EXPECT_EQ(config.sbr, c.sbr) << c.name;
  }
}

// --- random input ----------------------------------------------------------

TEST(PhoneBytes, RandomBlocksStayInBounds) {
  // Exactly sized heap blocks of random bytes and lengths: under the native
  // sanitizer build any read or write outside them is reported.
  std::mt19937 rng(1234);
  // A 64 KiB cap is small enough that the byte cap drops packets many times over the 20000 rounds.
  PacketQueue queue(30, true, 64 * 1024);
  for (int i = 0; i < 20000; ++i) {
    const size_t size = rng() % 64;
    // A zero size still allocates one byte so the pointer is valid, but 0 is what the readers are
    // given.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    // About a quarter of the bytes are forced to zero, so short length prefixes and small header
    // fields occur often.
    for (size_t j = 0; j < size; ++j) block[j] = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    RewriteLengthPrefixes(block.get(), size);
    AacConfig config;
    if (ParseAudioSpecificConfig(block.get(), size, &config)) {
      EXPECT_GT(config.sampleRate, 0);
      EXPECT_LE(config.channelConfig, 7);
    }
    // The length is the block size minus 0 to 7, so it is sometimes zero or negative, which
    // exercises the empty-packet and no-packet results of MakeMediaPacket.
    queue.Push(MakeMediaPacket(block.get(), static_cast<int>(size) - static_cast<int>(rng() % 8), i, rng() % 2 ? 4 : 0,
                               rng() % 10 == 0));
    // The queue may exceed its cap by at most one block of under 64 bytes plus that packet's
    // overhead.
    EXPECT_LE(queue.Bytes(), 64u * 1024 + 64 + PacketQueue::kPacketOverhead);
  }
}

}  // namespace
