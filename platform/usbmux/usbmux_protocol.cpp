/*
 * Converts usbmuxd packets to and from bytes: a header of four little-endian 32-bit integers,
 * followed by an XML plist payload. Requests start as plist dictionaries from NewRequest and are
 * serialized to XML. BuildUsbmuxPacket then prefixes a header whose length counts the header plus
 * the payload. Incoming packets go the other way: the header is read and checked before the
 * payload is read, then ReadUsbmuxAnswer parses the payload into one UsbmuxAnswer whose kind says
 * which fields hold data. Each built or parsed plist tree is owned by a PlistPtr and freed on
 * return.
 */
#include "platform/usbmux/usbmux_protocol.h"

#include <plist/plist.h>

#include <algorithm>
#include <memory>

namespace {

// The header's integers are little-endian (the platform layer sits below the
// phone link's byte-order helpers, so it keeps these two of its own).
uint32_t LoadLe32At(const uint8_t* p) {
  // The first byte is the lowest, so the bytes 10 00 00 00 (hex) load as 16.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StoreLe32At(uint8_t* p, uint32_t v) {
  // This is the inverse of LoadLe32At; for example, 0x0102 is stored as 02 01 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct PlistFree {
  // plist_free releases a root and its whole tree, so only roots are held this way; items set into
  // a dictionary belong to it.
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

const char kClientVersion[] = "tavro-usbmux 1";
// Version of the client library protocol announced to the daemon.
constexpr uint64_t kLibUsbmuxVersion = 3;

// The string of `key` in `dict`, when it is one.
bool GetString(plist_t dict, const char* key, std::string* out) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return false;
  uint64_t length = 0;
  // The length comes back with the pointer, so the copy takes exactly that many bytes and does not
  // rely on a terminating zero.
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return false;
  out->assign(text, static_cast<size_t>(length));
  return true;
}

// The unsigned integer of `key` in `dict`, when it is one that fits 32 bits.
bool GetUint32(plist_t dict, const char* key, uint32_t* out) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_UINT) return false;
  uint64_t v = 0;
  plist_get_uint_val(node, &v);
  // A value wider than 32 bits counts as absent instead of being truncated.
  if (v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A device record: DeviceID at the top, the rest under Properties (as the
// daemon sends both Attached and the entries of a device list).
bool ReadDevice(plist_t dict, UsbmuxDevice* device) {
  // Only a missing DeviceID or Properties dictionary rejects the record. Other fields fall back:
  // ProductID to 0, the UDID to empty and ConnectionType to "USB".
  if (!GetUint32(dict, "DeviceID", &device->handle)) return false;
  plist_t props = plist_dict_get_item(dict, "Properties");
  if (!props || plist_get_node_type(props) != PLIST_DICT) return false;
  if (!GetUint32(props, "ProductID", &device->productId)) device->productId = 0;
  if (GetString(props, "SerialNumber", &device->udid)) {
    // A longer serial number is cut to kUsbmuxMaxUdid characters rather than rejected.
    if (device->udid.size() > kUsbmuxMaxUdid) device->udid.resize(kUsbmuxMaxUdid);
  } else {
    device->udid.clear();
  }
  if (!GetString(props, "ConnectionType", &device->connectionType)) device->connectionType = "USB";
  return true;
}

PlistPtr NewRequest(const std::string& progName, const char* type) {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "ClientVersionString", plist_new_string(kClientVersion));
  plist_dict_set_item(dict.get(), "MessageType", plist_new_string(type));
  plist_dict_set_item(dict.get(), "ProgName", plist_new_string(progName.c_str()));
  plist_dict_set_item(dict.get(), "kLibUSBMuxVersion", plist_new_uint(kLibUsbmuxVersion));
  return dict;
}

std::vector<uint8_t> Serialize(uint32_t tag, const PlistPtr& dict) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict.get(), &xml, &length);
  std::vector<uint8_t> packet;
  // When no XML comes out, the packet stays empty, and Ask in the client turns an empty request
  // into kUsbmuxErrFailed.
  if (xml) {
    packet = BuildUsbmuxPacket(tag, std::string(xml, length));
    plist_to_xml_free(xml);
  }
  return packet;
}

}  // namespace

void WriteUsbmuxHeader(const UsbmuxHeader& header, uint8_t out[kUsbmuxHeaderSize]) {
  StoreLe32At(out, header.length);
  StoreLe32At(out + 4, header.version);
  StoreLe32At(out + 8, header.message);
  StoreLe32At(out + 12, header.tag);
}

UsbmuxHeader ReadUsbmuxHeader(const uint8_t in[kUsbmuxHeaderSize]) {
  UsbmuxHeader h;
  h.length = LoadLe32At(in);
  h.version = LoadLe32At(in + 4);
  h.message = LoadLe32At(in + 8);
  h.tag = LoadLe32At(in + 12);
  return h;
}

bool IsUsbmuxHeaderAcceptable(const UsbmuxHeader& header) {
  // A length of at least the header size keeps `h.length - kUsbmuxHeaderSize` in ReadAnswer from
  // wrapping. The upper cap bounds the payload buffer allocated before anything is read.
  return header.version == kUsbmuxVersionPlist && header.message == kUsbmuxMessagePlist &&
         header.length >= kUsbmuxHeaderSize && header.length <= kUsbmuxMaxPacket;
}

UsbmuxAnswer ReadUsbmuxAnswer(const uint8_t* payload, size_t size) {
  UsbmuxAnswer answer;
  // An empty or oversized payload, or one that is not an XML dictionary, returns the answer with
  // its default kind.
  if (!payload || size == 0 || size > kUsbmuxMaxPacket) return answer;
  plist_t root = nullptr;
  plist_from_xml(reinterpret_cast<const char*>(payload), static_cast<uint32_t>(size), &root);
  PlistPtr owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return answer;

  std::string type;
  if (!GetString(root, "MessageType", &type)) {
    // The answer to ListDevices carries no message type, only the list.
    plist_t list = plist_dict_get_item(root, "DeviceList");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) return answer;
    const uint32_t count = plist_array_get_size(list);
    for (uint32_t i = 0; i < count; ++i) {
      plist_t entry = plist_array_get_item(list, i);
      UsbmuxDevice device;
      // Entries that fail ReadDevice are skipped, not fatal, so the list can be shorter than the
      // daemon's array.
      if (entry && plist_get_node_type(entry) == PLIST_DICT && ReadDevice(entry, &device))
        answer.devices.push_back(device);
    }
    answer.kind = UsbmuxAnswer::DeviceList;
    return answer;
  }
  if (type == "Result") {
    // A known type that lacks its required integer keeps the default kind. Only an unrecognised
    // MessageType becomes Other, which the monitor loop ignores.
    if (GetUint32(root, "Number", &answer.number)) answer.kind = UsbmuxAnswer::Result;
  } else if (type == "Attached") {
    if (ReadDevice(root, &answer.device)) answer.kind = UsbmuxAnswer::Attached;
  } else if (type == "Detached") {
    if (GetUint32(root, "DeviceID", &answer.device.handle)) answer.kind = UsbmuxAnswer::Detached;
  } else if (type == "Paired") {
    if (GetUint32(root, "DeviceID", &answer.device.handle)) answer.kind = UsbmuxAnswer::Paired;
  } else {
    answer.kind = UsbmuxAnswer::Other;
  }
  return answer;
}

std::vector<uint8_t> BuildUsbmuxPacket(uint32_t tag, const std::string& xml) {
  std::vector<uint8_t> packet(kUsbmuxHeaderSize + xml.size());
  UsbmuxHeader h;
  h.length = static_cast<uint32_t>(packet.size());
  h.version = kUsbmuxVersionPlist;
  h.message = kUsbmuxMessagePlist;
  h.tag = tag;
  WriteUsbmuxHeader(h, packet.data());
  std::copy(xml.begin(), xml.end(), packet.begin() + kUsbmuxHeaderSize);
  return packet;
}

std::vector<uint8_t> BuildListenRequest(uint32_t tag, const std::string& progName) {
  return Serialize(tag, NewRequest(progName, "Listen"));
}

std::vector<uint8_t> BuildListDevicesRequest(uint32_t tag, const std::string& progName) {
  return Serialize(tag, NewRequest(progName, "ListDevices"));
}

std::vector<uint8_t> BuildConnectRequest(uint32_t tag, const std::string& progName, uint32_t handle,
                                         uint16_t port) {
  PlistPtr dict = NewRequest(progName, "Connect");
  plist_dict_set_item(dict.get(), "DeviceID", plist_new_uint(handle));
  // The port goes through SwapPort before it is stored as PortNumber; the handle is stored as
  // given.
  plist_dict_set_item(dict.get(), "PortNumber", plist_new_uint(SwapPort(port)));
  return Serialize(tag, dict);
}
