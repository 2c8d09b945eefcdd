// Writes the seed corpora of the fuzz targets, one folder per target, from
// the test clips (tests/data/*.flv: their handshake values, first tags,
// parameter sets and AAC configurations), the shipped strings file and a few
// records written out here. Every seed is a valid input of its target, so
// fuzzing starts from the paths real peers take.
//
//   make_seeds SOURCE_DIR OUT_DIR
#include <dirent.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/link/protocol.h"
#include "filters/source/source_settings.h"
#include "platform/usbmux/usbmux_protocol.h"
#include "shared/byte_order.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/phonesim/phone_messages.h"

namespace {

// Output root, set by main before the first Write; every seed path is built under it as
// OUT/target/name.
std::string g_out;

// Tries to create OUT_DIR and the target's folder on every call and ignores the results, so
// existing folders do no harm; the seed file is then opened in binary mode and replaced if it
// already exists.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_out + "/" + target;
  mkdir(g_out.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  std::ofstream f(dir + "/" + name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Text seeds go through the byte path unchanged, so a string built with an explicit length keeps
// its embedded NULs (see the discovery seed).
void Write(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

void Append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

// Reads the whole file; a file that cannot be opened yields an empty Bytes rather than an error.
Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Wraps one message with the USB frame header that FrameForUsb builds around it, passing the tag
// through.
Bytes Framed(const Bytes& message, uint32_t tag) { return FrameForUsb(message.data(), message.size(), tag); }

// The file's header and its first tags of at most 600 bytes, up to about
// 2 KB, written again as an FLV file.
Bytes FlvHead(const Bytes& file) {
  // The first 13 bytes are the FLV header plus the first previous-tag size; each tag is an 11-byte
  // header, a body whose length is the 24-bit big-endian value in bytes 1..3, and a 4-byte
  // trailer.
  Bytes out(file.begin(), file.begin() + std::min<size_t>(13, file.size()));
  size_t at = 13;
  // The loop needs a complete 11-byte tag header and stops once the output has reached 2000 bytes.
  while (at + 11 <= file.size() && out.size() < 2000) {
    const size_t body = (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
    // For example, body bytes 00 01 20 give 288, so the next tag starts at at + 11 + 288 + 4 = at
    // + 303.
    const size_t next = at + 11 + body + 4;
    if (next > file.size()) break;
    // A tag larger than 600 bytes is skipped, but the walk continues past it; a tag that runs past
    // the end of the file stops the walk.
    if (body <= 600) out.insert(out.end(), file.begin() + at, file.begin() + next);
    at = next;
  }
  return out;
}

// Turns one clip into seeds for every clip-based target, all named after the clip; if the clip
// does not parse, the error is printed and no seed is written for it.
void FromClip(const std::string& path, const std::string& name) {
  const Bytes file = ReadFile(path);
  FlvClip clip;
  std::string error;
  if (!ParseFlv(file.data(), file.size(), &clip, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return;
  }
  Write("flv", name, FlvHead(file));

  // Handshake: Status, Settings, start information with the clip's values.
  StartFields fields;
  fields.width = clip.info.width;
  fields.height = clip.info.height;
  fields.framesPerSecond = static_cast<int32_t>(clip.info.frameRate);
  fields.audioSampleRate = clip.info.audioSampleRate;
  fields.audioChannels = static_cast<uint32_t>(clip.info.audioChannels);
  // Each byte of the clip's file name becomes one UTF-16 unit of the device name.
  fields.deviceName = u"Phone of " + std::u16string(name.begin(), name.end());
  PhoneSettings settings;
  settings.enableAudio = clip.info.hasAudio ? 1 : 0;
  const Bytes status = MakeStatusMessage(kProtocolVersion, 1);
  const Bytes phoneSettings = MakePhoneSettingsMessage(settings);
  const Bytes start = MakeStartInformationMessage(fields);
  // The Wi-Fi seed is the three messages back to back, because the Wi-Fi target cuts messages out
  // of the stream itself; the USB seed frames each message separately, with tags 1, 2 and 3.
  Bytes wifi = status;
  Append(&wifi, phoneSettings);
  Append(&wifi, start);
  Write("handshake_wifi", name, wifi);
  Bytes usb = Framed(status, 1);
  Append(&usb, Framed(phoneSettings, 2));
  Append(&usb, Framed(start, 3));
  Write("handshake_usb", name, usb);

  // Media: the first streamed tags, up to a few kilobytes, with a phone
  // command among them; the picture size bytes make a buffer of 128 x 128.
  Bytes media = {127, 127}, mediaUsb = {127, 127};
  int videoPayloads = 0, audioPayloads = 0;
  for (const FlvTag& t : clip.tags) {
    if (!IsStreamedTag(t)) continue;
    const Bytes m = MakeMediaMessage(t, t.timestamp);
    // The payload is the media message minus its kMediaMessageHeaderSize header, which is what the
    // video_payload and aac_config targets take.
    const Bytes payload(m.begin() + kMediaMessageHeaderSize, m.end());
    if (t.type == kFlvVideo && payload.size() <= 2048 && videoPayloads < 3) {
      // Also the packets the video pin queues from it: parameter sets behind
      // a start code, or the access unit of length-prefixed NAL units.
      const std::string seed = name + "-" + std::to_string(videoPayloads++);
      Write("video_payload", seed, payload);
      VideoPayload v;
      // A sequence header gives three seeds: the SPS and the PPS each behind a 00 00 00 01 start
      // code, and both together as one access unit with 4-byte big-endian lengths (a 25-byte SPS
      // gets 00 00 00 19).
      if (ReadVideoPayload(payload.data(), payload.size(), &v) && v.sequenceHeader) {
        Bytes sps = {0, 0, 0, 1}, pps = {0, 0, 0, 1}, unit;
        sps.insert(sps.end(), v.sps, v.sps + v.spsSize);
        pps.insert(pps.end(), v.pps, v.pps + v.ppsSize);
        Write("recording_nal", seed + "-sps", sps);
        Write("recording_nal", seed + "-pps", pps);
        for (const Bytes& set : {Bytes(v.sps, v.sps + v.spsSize), Bytes(v.pps, v.pps + v.ppsSize)}) {
          Bytes length(4);
          StoreBe32(length.data(), static_cast<uint32_t>(set.size()));
          Append(&unit, length);
          Append(&unit, set);
        }
        Write("recording_nal", seed + "-sets", unit);
      } else if (v.dataSize) {
        Write("recording_nal", seed, Bytes(v.data, v.data + v.dataSize));
      }
    }
    // Keeps up to three audio payloads of at most 512 bytes each per clip.
    if (t.type == kFlvAudio && payload.size() <= 512 && audioPayloads < 3)
      Write("aac_config", name + "-" + std::to_string(audioPayloads++), payload);
    // A message that would take the Wi-Fi stream past 3500 bytes is skipped, but smaller messages
    // after it can still be added.
    if (media.size() + m.size() > 3500) continue;
    Append(&media, m);
    Append(&mediaUsb, Framed(m, 0));
    // While the stream is under 600 bytes, a Snapshot command follows each message, so the control
    // path shows up between media messages; the USB stream gets the same command framed with tag
    // 0.
    if (media.size() < 600) {
      const Bytes command = MakePhoneCommand(static_cast<uint8_t>(PhoneCommandCode::Snapshot), 0);
      Append(&media, command);
      Append(&mediaUsb, Framed(command, 0));
    }
  }
  Write("media_wifi", name, media);
  // Only the USB stream ends with Bye, since the USB target leaves its loop on Bye; the Wi-Fi
  // target reads until its input runs out.
  Append(&mediaUsb, Framed(MakePhoneCommand(static_cast<uint8_t>(PhoneCommandCode::Bye), 0), 0));
  Write("media_usb", name, mediaUsb);
}

// An answer written by libplist, as usbmuxd writes its answers.
std::string ToXml(plist_t dict) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(dict, &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  plist_to_xml_free(xml);
  plist_free(dict);
  return text;
}

plist_t Message(const char* type) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "MessageType", plist_new_string(type));
  return dict;
}

// An Attached answer that carries the device id both at the top level and inside Properties, with
// fixed USB properties.
plist_t Device(uint32_t id) {
  plist_t props = plist_new_dict();
  plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
  plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
  plist_dict_set_item(props, "DeviceID", plist_new_uint(id));
  plist_dict_set_item(props, "LocationID", plist_new_uint(0));
  plist_dict_set_item(props, "ProductID", plist_new_uint(4776));
  plist_dict_set_item(props, "SerialNumber", plist_new_string("00008030-0011223344556677"));
  plist_t device = Message("Attached");
  plist_dict_set_item(device, "DeviceID", plist_new_uint(id));
  plist_dict_set_item(device, "Properties", props);
  return device;
}

// Writes five usbmuxd answers (result, attached, detached, paired, device list), each as its own
// packet seed, then all five in one session seed.
void UsbmuxSeeds() {
  plist_t result = Message("Result");
  plist_dict_set_item(result, "Number", plist_new_uint(0));
  plist_t detached = Message("Detached");
  plist_dict_set_item(detached, "DeviceID", plist_new_uint(7));
  plist_t paired = Message("Paired");
  plist_dict_set_item(paired, "DeviceID", plist_new_uint(7));
  plist_t list = plist_new_array();
  plist_array_append_item(list, Device(7));
  plist_array_append_item(list, Device(8));
  plist_t devices = plist_new_dict();
  // The list, holding devices 7 and 8, becomes owned by the devices dict, so ToXml(devices) frees
  // it as well.
  plist_dict_set_item(devices, "DeviceList", list);
  const std::string answers[] = {ToXml(result), ToXml(Device(7)), ToXml(detached), ToXml(paired), ToXml(devices)};
  Bytes all;
  int i = 0;
  for (const std::string& a : answers) {
    // Each answer's index 0..4 is passed as the first argument of BuildUsbmuxPacket and also
    // numbers the seed file.
    const Bytes packet = BuildUsbmuxPacket(static_cast<uint32_t>(i), a);
    Write("usbmux", "answer-" + std::to_string(i++), packet);
    Append(&all, packet);
  }
  Write("usbmux", "session", all);
}

void OtherSeeds(const std::string& source) {
  // Shared frame headers of each format, each followed by a settings record.
  const uint32_t formats[] = {24, 32, 16, 12};
  // Each shared frame header is 100 zero bytes with four little-endian words at offsets 0, 4, 8
  // and 12: the format, width 640, height 480 (stored as -480 for i == 1) and a fixed word.
  for (int i = 0; i < 4; ++i) {
    Bytes h(100, 0);
    StoreLe32(&h[0], formats[i]);
    StoreLe32(&h[4], 640);
    StoreLe32(&h[8], i == 1 ? static_cast<uint32_t>(-480) : 480);
    StoreLe32(&h[12], 0x0052554E);
    KestraSourceSettings s;
    s.width = 1280;
    s.height = 720;
    // Across the four records, scaleMode is 0, 1, 2, 0 and colorFormat is 0..3; each record is
    // written alone as a stored_settings seed and again behind its header.
    s.scaleMode = i % 3;
    s.colorFormat = i;
    Bytes record(kSourceSettingsBytes);
    EncodeSourceSettings(s, record.data());
    Write("stored_settings", "record-" + std::to_string(i), record);
    Append(&h, record);
    Write("shared_frame", "header-" + std::to_string(i), h);
  }
  Write("stored_settings", "dword", Bytes{1, 0, 0, 0});
  const std::u16string folder = u"C:\\Users\\me\\Videos\\";
  Bytes text;
  // Each UTF-16 unit is written low byte first, and two zero bytes end the string.
  for (char16_t c : folder) Append(&text, Bytes{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  Append(&text, Bytes{0, 0});
  Write("stored_settings", "text", text);

  Write("discovery", "question", std::string("Tavro"));
  // The length 8 keeps the NUL and the two bytes after it, so the second seed is the question
  // followed by trailing bytes.
  Write("discovery", "question-nul", std::string("Tavro\0\x01\x02", 8));

  // The shipped strings file is written twice behind a first byte of 0 and then 1; the small
  // inline document uses 3 and starts with a UTF-8 BOM.
  Bytes strings = {0};
  Append(&strings, ReadFile(source + "/client/resource/strings.xml"));
  Write("strings", "shipped-en", strings);
  strings[0] = 1;
  Write("strings", "shipped-zh", strings);
  Write("strings", "small-ru",
        std::string("\x03\xef\xbb\xbf<?xml version=\"1.0\"?><strings><ru><MenuExit>\xd0\x92\xd1\x8b\xd1\x85</MenuExit>"
                    "<MainUIFont><![CDATA[Arial]]></MainUIFont></ru><EN><MenuExit>Exit</MenuExit></EN></strings>"));

  // Latest-news replies as the news tests answer them: a full item, escapes
  // and a surrogate pair, no link, the largest id, members around it.
  const char* const replies[] = {
      R"({"id": 8, "title": "New cameras", "url": "https://www.vendrix.com/news/8"})",
      R"({"id": 8, "title": "Gr\u00fc\u00dfe \ud83d\ude00", "url": "https://www.vendrix.com:443/n?a=1#b", "x": [1]})",
      "{\"id\": 2147483647, \"title\": \"\xe2\x82\xac\", \"url\": \"\"}",
      R"({"more": {"a": [true, null, 1.5e3]}, "url": "", "title": "Hello", "id": 1})",
  };
  int n = 0;
  for (const char* reply : replies) Write("news_reply", "reply-" + std::to_string(n++), std::string(reply));
  UsbmuxSeeds();
}

}  // namespace

// Returns 2 on wrong usage and 1 when SOURCE_DIR/tests/data cannot be opened; the other seeds are
// still written when no clip is found.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  const std::string source = argv[1];
  g_out = argv[2];
  const std::string data = source + "/tests/data";
  DIR* dir = opendir(data.c_str());
  if (!dir) return 1;
  std::vector<std::string> clips;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    // Only names longer than ".flv" that end in it are taken, and each seed is named by the name
    // without the extension.
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".flv") == 0) clips.push_back(n);
  }
  closedir(dir);
  for (const std::string& n : clips) FromClip(data + "/" + n, n.substr(0, n.size() - 4));
  OtherSeeds(source);
  return 0;
}
