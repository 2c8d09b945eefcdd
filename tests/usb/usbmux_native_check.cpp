// Native (host compiler) check of the reader of usbmuxd's answers, built
// with AddressSanitizer and UBSan by native-check.sh: a few exact cases,
// then real answers mutated many times with a fixed seed, cut at every
// length, and random bytes, each in an exactly sized heap buffer so that
// any read past the end is caught.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/usbmux/usbmux_protocol.h"

namespace {

// Counts failed checks; main turns any nonzero count into exit status 1, so a caller sees the
// failure without reading the output.
int g_failures = 0;
// Volatile, so the compiler has to keep every store of a parse result, and with it the reads that
// produced the result, even though nothing reads the value back.
volatile size_t g_sink;

// Reports and counts a failure but carries on, so one run lists every failed case instead of
// stopping at the first.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++g_failures;
  }
}

// Wraps a body in the full XML prolog, DOCTYPE and plist element, the shape a whole answer from
// the service has.
std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Copies the text into a vector of exactly its length, because a std::string keeps a terminator
// after its bytes that would hide a one-byte overread from AddressSanitizer; empty text goes in as
// a null pointer with length zero.
UsbmuxAnswer Read(const std::string& text) {
  std::vector<uint8_t> copy(text.begin(), text.end());
  return ReadUsbmuxAnswer(copy.empty() ? nullptr : copy.data(), copy.size());
}

// Feeds one input to the answer reader and, when it is at least a header long, to the header
// reader and its check too; every result only lands in g_sink, because this part looks for crashes
// and overreads, not for wrong answers.
void Exercise(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy(bytes);
  const UsbmuxAnswer a = ReadUsbmuxAnswer(copy.empty() ? nullptr : copy.data(), copy.size());
  g_sink = a.kind + a.number + a.device.udid.size() + a.devices.size();
  if (copy.size() >= kUsbmuxHeaderSize) g_sink = IsUsbmuxHeaderAcceptable(ReadUsbmuxHeader(copy.data()));
}

}  // namespace

int main() {
  const std::string device =
      "<dict><key>DeviceID</key><integer>7</integer><key>MessageType</key><string>Attached</string>"
      "<key>Properties</key><dict><key>ConnectionSpeed</key><integer>480000000</integer>"
      "<key>ConnectionType</key><string>USB</string><key>DeviceID</key><integer>7</integer>"
      "<key>LocationID</key><integer>0</integer><key>ProductID</key><integer>4776</integer>"
      "<key>SerialNumber</key><string>00008030-0011223344556677</string></dict></dict>";
  // Five valid answers: a Result, an Attached with properties, a Detached, a list of two devices
  // and an empty list. Both the exact checks and every fuzzing round start from them.
  const std::vector<std::string> seeds = {
      Plist("<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>0</integer></dict>"),
      Plist(device),
      Plist("<dict><key>DeviceID</key><integer>7</integer><key>MessageType</key><string>Detached</string></dict>"),
      Plist("<dict><key>DeviceList</key><array>" + device + device + "</array></dict>"),
      Plist("<dict><key>DeviceList</key><array/></dict>"),
  };

  Check(Read(seeds[0]).kind == UsbmuxAnswer::Result && Read(seeds[0]).number == 0, "Result 0");
  Check(Read(seeds[1]).kind == UsbmuxAnswer::Attached && Read(seeds[1]).device.productId == 4776, "Attached");
  Check(Read(seeds[1]).device.udid == "00008030-0011223344556677", "UDID");
  Check(Read(seeds[2]).kind == UsbmuxAnswer::Detached && Read(seeds[2]).device.handle == 7, "Detached");
  Check(Read(seeds[3]).kind == UsbmuxAnswer::DeviceList && Read(seeds[3]).devices.size() == 2, "list of two");
  Check(Read(seeds[4]).kind == UsbmuxAnswer::DeviceList && Read(seeds[4]).devices.empty(), "empty list");
  // The reader must call empty input, a non-dict root and a Result without a Number malformed
  // instead of filling in defaults.
  Check(Read("").kind == UsbmuxAnswer::Malformed, "empty");
  Check(Read(Plist("<array/>")).kind == UsbmuxAnswer::Malformed, "array root");
  Check(Read(Plist("<dict><key>MessageType</key><string>Result</string></dict>")).kind == UsbmuxAnswer::Malformed,
        "Result without a number");

  // The header's length must count the whole packet, header included, and its tag must be the 5
  // that was passed in.
  std::vector<uint8_t> listen = BuildListenRequest(5, "check");
  Check(listen.size() > kUsbmuxHeaderSize && IsUsbmuxHeaderAcceptable(ReadUsbmuxHeader(listen.data())) &&
            ReadUsbmuxHeader(listen.data()).length == listen.size() && ReadUsbmuxHeader(listen.data()).tag == 5,
        "Listen request header");
  const std::vector<uint8_t> connect = BuildConnectRequest(6, "check", 7, 5895);
  const std::string connectText(connect.begin() + kUsbmuxHeaderSize, connect.end());
  // The port goes out byte-swapped: 5895 is 0x1707, which swaps to 0x0717, and the plist holds
  // that as 1815.
  Check(connectText.find("<integer>1815</integer>") != std::string::npos, "port in network order");

  // A fixed seed makes every run try the same inputs, so a failure can be reproduced.
  std::mt19937 random(20261214);
  // Every cut of every seed.
  for (const std::string& s : seeds)
    for (size_t n = 0; n <= s.size(); ++n) Exercise(std::vector<uint8_t>(s.begin(), s.begin() + n));
  // Mutations: flipped bytes, inserted and deleted runs, duplicated pieces.
  for (int round = 0; round < 20000; ++round) {
    const std::string& s = seeds[random() % seeds.size()];
    std::vector<uint8_t> b(s.begin(), s.end());
    // One to eight edits per round; the loop stops early if deletions empty the buffer, because
    // every edit needs a position inside it.
    const int edits = 1 + random() % 8;
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const size_t at = random() % b.size();
      switch (random() % 4) {
        case 0: b[at] = static_cast<uint8_t>(random()); break;
        // Deletes 1 to 16 bytes starting at `at`, clamped to the end of the buffer.
        case 1: b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + 1 + random() % 16)); break;
        // Inserts one byte chosen from characters that make up plist tags and numbers, so mutants
        // stay close to XML the reader will get far into.
        case 2: b.insert(b.begin() + at, static_cast<uint8_t>("<>/0123456789abcdefkeyintegr\""[random() % 30])); break;
        default: {
          const size_t from = random() % b.size();
          // Takes up to 63 bytes from `from`, never past the end, and inserts the copy at `at`,
          // which duplicates tags or whole values.
          const size_t len = std::min<size_t>(b.size() - from, random() % 64);
          std::vector<uint8_t> piece(b.begin() + from, b.begin() + from + len);
          b.insert(b.begin() + at, piece.begin(), piece.end());
        }
      }
    }
    Exercise(b);
  }
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 199, so empty and shorter-than-header inputs are covered too.
    std::vector<uint8_t> b(random() % 200);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    Exercise(b);
  }
  std::printf("%s (%d failures)\n", g_failures ? "FAILED" : "ok", g_failures);
  return g_failures ? 1 : 0;
}
