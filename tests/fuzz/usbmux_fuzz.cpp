// What usbmuxd answers, as the usbmuxd client reads it from its socket:
// packets of a 16-byte header (checked before anything is allocated) and an
// XML property list of exactly the announced length, parsed by libplist and
// read for the keys the client knows; a packet that is refused or malformed
// ends the stream, as it ends the client's connection.
#include <vector>

#include "platform/usbmux/usbmux_protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckDevice(const UsbmuxDevice& d) {
  FUZZ_CHECK(d.udid.size() <= kUsbmuxMaxUdid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteStream in(data, size);
  uint8_t head[kUsbmuxHeaderSize];
  while (in.Receive(head, sizeof head)) {
    const UsbmuxHeader h = ReadUsbmuxHeader(head);
    if (!IsUsbmuxHeaderAcceptable(h)) return 0;
    FUZZ_CHECK(h.length >= kUsbmuxHeaderSize && h.length <= kUsbmuxMaxPacket);
    if (h.length - kUsbmuxHeaderSize > in.Left()) return 0;  // the daemon went quiet
    std::vector<uint8_t> payload(h.length - kUsbmuxHeaderSize);
    in.Receive(payload.data(), payload.size());
    const UsbmuxAnswer a = ReadUsbmuxAnswer(payload.data(), payload.size());
    if (a.kind == UsbmuxAnswer::Malformed) return 0;
    CheckDevice(a.device);
    for (const UsbmuxDevice& d : a.devices) CheckDevice(d);
  }
  return 0;
}
