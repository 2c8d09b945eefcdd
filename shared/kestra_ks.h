// The private kernel-streaming property set of the virtual camera driver,
// KSPROPSETID_Kestra, and the records sent through IKsPropertySet on a driver
// camera's capture filter. These records are a contract with a kernel driver:
// every field has a fixed width and a fixed offset, the same in the 32-bit and
// the 64-bit build (checked below at compile time). All fields little-endian.
//
// The records need no Windows header, so code that reads them (the stand-in
// driver of the tests, fuzzers) also builds natively; the property set's GUID
// is declared only for Windows builds.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <guiddef.h>
// {05DC8943-B9FB-4201-808F-6E91451C4760}
inline constexpr GUID KSPROPSETID_Kestra = {
    0x05dc8943, 0xb9fb, 0x4201, {0x80, 0x8f, 0x6e, 0x91, 0x45, 0x1c, 0x47, 0x60}};
#endif

// Property ids of KSPROPSETID_Kestra.
enum KestraPropertyId : uint32_t {
  KSPROPERTY_KESTRA_FRAME = 0,   // Set: KestraFrameHeader + pixels. QuerySupported
                                 // with the set bit marks a camera of the driver.
  KSPROPERTY_KESTRA_FORMAT = 1,  // Set, Get: KestraFormatRecord
  KSPROPERTY_KESTRA_NAME = 3,    // Set: KestraNameRecord as instance and property data
  KSPROPERTY_KESTRA_MODE = 5,    // Set, Get: int32 0..2
  KSPROPERTY_KESTRA_TEXT = 8,    // Set: KestraTextRecord as instance and property data
  KSPROPERTY_KESTRA_INUSE = 9,   // Get: int32, nonzero while a consumer streams
  KSPROPERTY_KESTRA_EVENT = 10,  // Set: KestraEventRecord (0 withdraws the event)
};

// Pixel layout of a frame handed to the driver.
enum KestraPixelType : int32_t {
  KestraPixelRGB24 = 0,  // B, G, R bytes; rows bottom-up when height > 0
  KestraPixelRGB32 = 1,  // B, G, R, X bytes; rows bottom-up when height > 0
  KestraPixelYUY2 = 2,   // Y0 U Y1 V, top-down
  KestraPixelNV12 = 3,   // luma plane, then the interleaved chroma plane (half height)
};

// Precedes the pixels of KSPROPERTY_KESTRA_FRAME: stride × |height| bytes
// follow, for NV12 half as much again. An all-zero header alone means the
// client has closed.
struct KestraFrameHeader {
  int32_t type;    // KestraPixelType
  int32_t width;   // pixels
  int32_t height;  // > 0: RGB rows bottom-up
  int32_t stride;  // bytes per row
};

// KSPROPERTY_KESTRA_FORMAT.
struct KestraFormatRecord {
  int32_t width;
  int32_t height;
  int32_t framesPerSecond;  // -1: not given
};

// KSPROPERTY_KESTRA_NAME: zero-filled; the UTF-16 name (at most 199
// characters and a NUL) from byte 0 and the device number at byte 480.
constexpr size_t kKestraNameMaxChars = 199;
struct KestraNameRecord {
  char16_t name[240];
  uint32_t deviceNumber;
  uint8_t reserved[28];
};

// KSPROPERTY_KESTRA_TEXT: zero-filled; the UTF-16 text (at most 255
// characters and a NUL) from byte 0.
constexpr size_t kKestraTextMaxChars = 255;
struct KestraTextRecord {
  char16_t text[256];
};

// KSPROPERTY_KESTRA_EVENT: an event handle's 32-bit value sign-extended to
// 64 bits; 0 for none.
struct KestraEventRecord {
  int64_t event;
};

static_assert(sizeof(int32_t) == 4 && sizeof(char16_t) == 2, "fixed-width fields");

static_assert(sizeof(KestraPixelType) == 4, "KestraPixelType is an int32");
static_assert(sizeof(KestraFrameHeader) == 16, "KestraFrameHeader size");
static_assert(offsetof(KestraFrameHeader, type) == 0, "KestraFrameHeader.type");
static_assert(offsetof(KestraFrameHeader, width) == 4, "KestraFrameHeader.width");
static_assert(offsetof(KestraFrameHeader, height) == 8, "KestraFrameHeader.height");
static_assert(offsetof(KestraFrameHeader, stride) == 12, "KestraFrameHeader.stride");

static_assert(sizeof(KestraFormatRecord) == 12, "KestraFormatRecord size");
static_assert(offsetof(KestraFormatRecord, width) == 0, "KestraFormatRecord.width");
static_assert(offsetof(KestraFormatRecord, height) == 4, "KestraFormatRecord.height");
static_assert(offsetof(KestraFormatRecord, framesPerSecond) == 8,
              "KestraFormatRecord.framesPerSecond");

static_assert(sizeof(KestraNameRecord) == 512, "KestraNameRecord size");
static_assert(offsetof(KestraNameRecord, name) == 0, "KestraNameRecord.name");
static_assert(offsetof(KestraNameRecord, deviceNumber) == 480, "KestraNameRecord.deviceNumber");
static_assert((kKestraNameMaxChars + 1) * sizeof(char16_t) <= offsetof(KestraNameRecord, deviceNumber),
              "a whole name fits before the device number");

static_assert(sizeof(KestraTextRecord) == 512, "KestraTextRecord size");
static_assert(offsetof(KestraTextRecord, text) == 0, "KestraTextRecord.text");
static_assert((kKestraTextMaxChars + 1) * sizeof(char16_t) == sizeof(KestraTextRecord),
              "a whole text fills the record");

static_assert(sizeof(KestraEventRecord) == 8, "KestraEventRecord size");
static_assert(offsetof(KestraEventRecord, event) == 0, "KestraEventRecord.event");
