// The usbmuxd wire protocol, client side: the 16-byte packet header, the
// requests a client sends (Listen, ListDevices, Connect) and the reader of
// what the daemon answers (Result, Attached, Detached, Paired, a device
// list).
//
// Every packet is a little-endian header followed by an XML property list:
//
//   offset 0   length   whole packet, header included
//   offset 4   version  1: property lists
//   offset 8   message  8: property list
//   offset 12  tag      chosen by the client, echoed by the daemon
//
// The daemon is outside input: the header reader bounds every length before
// anything is allocated, the property list is parsed by libplist from
// exactly the bytes that arrived, and the reader takes only the keys it
// knows, each checked for its type. Plain C++ with no platform header, so
// that it also builds natively for sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kUsbmuxHeaderSize = 16;
constexpr uint32_t kUsbmuxVersionPlist = 1;
constexpr uint32_t kUsbmuxMessagePlist = 8;
// Largest packet accepted from the daemon: a device list of some hundred
// devices fits many times over.
constexpr uint32_t kUsbmuxMaxPacket = 1u << 20;
// UDIDs are 24 to 40 characters; longer ones are cut here.
constexpr size_t kUsbmuxMaxUdid = 64;

// Result numbers of the daemon.
enum class UsbmuxResult : uint32_t {
  Ok = 0,
  BadCommand = 1,
  BadDevice = 2,
  ConnectionRefused = 3,
  BadVersion = 6,
};

struct UsbmuxHeader {
  uint32_t length = 0;
  uint32_t version = 0;
  uint32_t message = 0;
  uint32_t tag = 0;
};

void WriteUsbmuxHeader(const UsbmuxHeader& header, uint8_t out[kUsbmuxHeaderSize]);
UsbmuxHeader ReadUsbmuxHeader(const uint8_t in[kUsbmuxHeaderSize]);

// Whether a received header announces a packet this side accepts: a
// property-list packet of 16 to kUsbmuxMaxPacket bytes. The payload size is
// then `length` - 16.
bool IsUsbmuxHeaderAcceptable(const UsbmuxHeader& header);

// One attached device, as the daemon describes it.
struct UsbmuxDevice {
  uint32_t handle = 0;     // DeviceID
  uint32_t productId = 0;  // USB product id; 0 when not given
  std::string udid;        // SerialNumber
  std::string connectionType;  // "USB", or "Network" for a paired network device
};

struct UsbmuxAnswer {
  enum Kind {
    Malformed,  // not a property list of the expected shape
    Result,     // `number`
    Attached,   // `device`
    Detached,   // `device.handle`
    Paired,     // `device.handle`
    DeviceList, // `devices`
    Other,      // a well-formed message of another type: ignored
  };
  Kind kind = Malformed;
  uint32_t number = 0;
  UsbmuxDevice device;
  std::vector<UsbmuxDevice> devices;
};

// Reads the payload of one packet (the bytes behind the header).
UsbmuxAnswer ReadUsbmuxAnswer(const uint8_t* payload, size_t size);

// Requests. `progName` names the client program to the daemon.
std::vector<uint8_t> BuildListenRequest(uint32_t tag, const std::string& progName);
std::vector<uint8_t> BuildListDevicesRequest(uint32_t tag, const std::string& progName);
// The port is sent in network byte order inside the integer, as the daemon
// expects it.
std::vector<uint8_t> BuildConnectRequest(uint32_t tag, const std::string& progName, uint32_t handle,
                                         uint16_t port);

// A whole packet: header (version 1, message 8, `tag`) and the payload.
std::vector<uint8_t> BuildUsbmuxPacket(uint32_t tag, const std::string& xml);

// The port as the Connect request carries it, and back.
inline uint16_t SwapPort(uint16_t port) { return static_cast<uint16_t>((port >> 8) | (port << 8)); }
