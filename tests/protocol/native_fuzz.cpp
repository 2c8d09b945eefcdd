// Native (host compiler) check of the code that parses outside input: the
// phone protocol readers, the FLV reader and the simulator's splitting of
// client messages. Built with AddressSanitizer and UBSan by native-check.sh.
//
// As a libFuzzer target (clang -fsanitize=fuzzer, -DTAVRO_LIBFUZZER) it
// offers LLVMFuzzerTestOneInput. Built plainly it is its own driver: it runs
// a few exact checks, then feeds the readers the clips given on the command
// line, mutated many times with a fixed seed, and random buffers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/link/protocol.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/phonesim/phone_messages.h"

namespace {

volatile size_t g_sink;

void Exercise(const uint8_t* data, size_t size) {
  // An exactly sized heap copy, so any read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  uint8_t* in = copy.empty() ? nullptr : copy.data();

  const HandshakeMessage h = ReadHandshakeMessage(in, size);
  g_sink = h.start.deviceName[0] + static_cast<size_t>(h.kind);
  uint8_t message[kStartInformationSize];
  const UsbHandshakeReceive u = ReadUsbHandshakeFrame(in, size, message, sizeof message);
  if (u.valid) g_sink = ReadHandshakeMessage(message, u.copied).code;
  if (size >= kMediaMessageHeaderSize) {
    const MediaMessageHeader m = ReadMediaMessageHeader(in);
    g_sink = ReadPhoneCommandWord(in) + MediaPayloadFits(m.length, kMediaMessageHeaderSize, size);
    if (MediaPayloadFits(m.length, kMediaMessageHeaderSize, size)) {
      // The whole media message as the link hands it on.
      const MediaMessage mm = ReadMediaMessage(m, in + kMediaMessageHeaderSize);
      if (mm.payloadSize) g_sink = mm.payload[mm.payloadSize - 1];
      if (mm.wellFormed && mm.video.dataSize) g_sink = mm.video.data[mm.video.dataSize - 1];
      if (mm.wellFormed && mm.audio.dataSize) g_sink = mm.audio.data[mm.audio.dataSize - 1];
    }
  }
  VideoPayload v;
  if (ReadVideoPayload(in, size, &v)) {
    if (v.sequenceHeader) {
      g_sink = v.sps[v.spsSize ? v.spsSize - 1 : 0] + v.pps[v.ppsSize ? v.ppsSize - 1 : 0];
    } else if (v.dataSize) {
      g_sink = v.data[v.dataSize - 1];
    }
  }
  AudioPayload a;
  if (ReadAudioPayload(in, size, &a) && a.dataSize) g_sink = a.data[a.dataSize - 1];

  FlvClip clip;
  std::string error;
  if (ParseFlv(in, size, &clip, &error)) {
    for (const FlvTag& t : clip.tags)
      if (IsStreamedTag(t)) g_sink = MakeMediaMessage(t, t.timestamp).size();
  }
  int rate, channels;
  g_sink = ReadAacConfig(in, size, &rate, &channels);

  for (bool usb : {false, true}) {
    ClientMessageReader reader(usb);
    reader.Feed(in, size);
    ClientMessage cm;
    while (reader.Next(&cm)) g_sink = DescribeClientMessage(cm).size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size);
  return 0;
}

#ifndef TAVRO_LIBFUZZER

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
  }
}

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  return g_state;
}

std::vector<uint8_t> ReadFile(const char* path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) data.insert(data.end(), b, b + n);
    std::fclose(f);
  }
  return data;
}

void Mutate(std::vector<uint8_t>& d) {
  if (d.empty()) return;
  switch (Next() % 5) {
    case 0:  // flip some bytes
      for (int i = 0, n = 1 + Next() % 8; i < n; ++i) d[Next() % d.size()] ^= static_cast<uint8_t>(1 + Next() % 255);
      break;
    case 1:  // cut
      d.resize(Next() % d.size());
      break;
    case 2: {  // a length field made huge or small
      const size_t at = Next() % d.size();
      const uint8_t v = (Next() & 1) ? 0xFF : 0x00;
      for (size_t i = at; i < d.size() && i < at + 4; ++i) d[i] = v;
      break;
    }
    case 3:  // drop a range
    {
      const size_t at = Next() % d.size();
      d.erase(d.begin() + at, d.begin() + std::min(d.size(), at + 1 + Next() % 64));
      break;
    }
    default:  // duplicate a range
    {
      const size_t at = Next() % d.size();
      std::vector<uint8_t> part(d.begin() + at, d.begin() + std::min(d.size(), at + 1 + Next() % 64));
      d.insert(d.begin() + Next() % d.size(), part.begin(), part.end());
      break;
    }
  }
}

void ExactChecks() {
  const ControlMessage f = MakeFocusPointMessage(0.5f, 1.0f);
  Check(f.size == 4 && f.bytes[2] == 0x7F && f.bytes[3] == 0xFF, "FocusPoint(0.5, 1.0) is 88 17 7F FF");
  const std::vector<uint8_t> usb = f.ForUsb();
  const uint8_t header[16] = {0, 0, 0, 1, 0, 0, 0, 0x58, 0, 0, 0x22, 0x71, 0, 0, 0, 4};
  Check(usb.size() == 20 && std::memcmp(usb.data(), header, 16) == 0, "FocusPoint behind the USB header");
  Check(MakeFocusPointMessage(-1.0f, 2.0f).bytes[2] == 0 && MakeFocusPointMessage(-1.0f, 2.0f).bytes[3] == 0xFF,
        "FocusPoint clamped");

  StartFields fields;
  fields.width = 3840;
  fields.height = 2160;
  fields.deviceName = std::u16string(200, u'a');
  const std::vector<uint8_t> start = MakeStartInformationMessage(fields);
  const HandshakeMessage h = ReadHandshakeMessage(start.data(), start.size());
  Check(h.startAccepted && h.start.deviceName[128] == 0 && h.start.deviceName[127] == L'a',
        "start information round trip, name cut and terminated");
  Check(!ReadHandshakeMessage(start.data(), 284).startAccepted, "284-byte start information refused");

  Check(!MediaPayloadFits(INT32_MAX, 9, 24883200), "huge length refused");
  Check(!MediaPayloadFits(-1, 9, 24883200), "negative length refused");
  Check(MediaBufferSize(1, 1) >= kUsbMediaUnitHeaderSize, "headers fit the smallest buffer");

  const uint8_t wrap[] = {0x27, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  VideoPayload v;
  Check(!ReadVideoPayload(wrap, sizeof wrap, &v), "coded data with N = 0xFFFFFFFF refused");
}

}  // namespace

int main(int argc, char** argv) {
  ExactChecks();
  const int rounds = std::getenv("TAVRO_FUZZ_ROUNDS") ? std::atoi(std::getenv("TAVRO_FUZZ_ROUNDS")) : 300;
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::vector<uint8_t> clip = ReadFile(argv[i]);
    Check(!clip.empty(), argv[i]);
    Exercise(clip.data(), clip.size());
    ++runs;
    // Mutating a whole clip is slow under the sanitizers; its first part holds
    // the header, the script tag and the configurations.
    const std::vector<uint8_t> head(clip.begin(), clip.begin() + std::min<size_t>(clip.size(), 8192));
    for (int r = 0; r < rounds; ++r) {
      std::vector<uint8_t> d = (r % 10 == 0) ? clip : head;
      for (int k = 0, n = 1 + Next() % 4; k < n; ++k) Mutate(d);
      Exercise(d.data(), d.size());
      ++runs;
    }
  }
  // Random short buffers, and ones that start like real messages.
  const uint8_t starts[] = {0x88, 0x12, 0x09, 0x08, 0x17, 0x27, 'F', 0x00};
  for (int r = 0; r < 20000; ++r) {
    std::vector<uint8_t> d(Next() % 400);
    for (uint8_t& b : d) b = static_cast<uint8_t>(Next());
    if (!d.empty()) d[0] = starts[Next() % sizeof starts];
    if (d.size() > 1 && (Next() & 1)) d[1] = static_cast<uint8_t>(Next() % 0x20);
    Exercise(d.data(), d.size());
    ++runs;
  }
  std::printf("native check: %zu inputs, %d failures\n", runs, g_failures);
  return g_failures ? 1 : 0;
}

#endif
