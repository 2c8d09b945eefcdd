// The private kernel-streaming property set of the virtual microphone driver,
// KSPROPSETID_Auvra, and its records. The driver is reached with
// IKsControl::KsProperty on the audio adapter behind a capture endpoint,
// addressed to one topology node:
//
//   id 0  KSPROPERTY_AUVRA_DATA    SET  AuvraDataBlock: int32 n, then n bytes
//                                       of interleaved PCM in the device format
//   id 2  KSPROPERTY_AUVRA_FORMAT  GET  the device format, an 18-byte WAVEFORMATEX
//
// These records are a contract with a kernel driver: fixed widths and
// offsets, the same in the 32-bit and the 64-bit build, little-endian. They
// need no Windows header (the stand-in driver's checks and fuzzers build
// natively); the GUID is declared for Windows builds only.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <guiddef.h>
// {AD0301F3-B0E9-4D14-BCD0-5A2692559994}
inline constexpr GUID KSPROPSETID_Auvra = {
    0xAD0301F3, 0xB0E9, 0x4D14, {0xBC, 0xD0, 0x5A, 0x26, 0x92, 0x55, 0x99, 0x94}};
#endif

enum AuvraPropertyId : uint32_t {
  KSPROPERTY_AUVRA_DATA = 0,
  KSPROPERTY_AUVRA_FORMAT = 2,
};

// Request flags (the kernel-streaming KSPROPERTY_TYPE_GET and _SET); the
// topology flag is not set.
constexpr uint32_t kAuvraGet = 1;
constexpr uint32_t kAuvraSet = 2;

// The 32-byte request: a KSP_NODE addressed to the node behind the endpoint.
struct AuvraNodeProperty {
  uint8_t set[16];      // KSPROPSETID_Auvra
  uint32_t id;          // AuvraPropertyId
  uint32_t flags;       // kAuvraGet or kAuvraSet
  uint32_t nodeId;      // the low 16 bits of the connected part's local id
  uint32_t reserved;    // 0
};
static_assert(sizeof(AuvraNodeProperty) == 32, "AuvraNodeProperty is 32 bytes");
static_assert(offsetof(AuvraNodeProperty, id) == 16 && offsetof(AuvraNodeProperty, flags) == 20 &&
                  offsetof(AuvraNodeProperty, nodeId) == 24 && offsetof(AuvraNodeProperty, reserved) == 28,
              "AuvraNodeProperty layout");

// Head of the data of KSPROPERTY_AUVRA_DATA: the byte count, then the bytes.
struct AuvraDataBlock {
  int32_t count;
  // uint8_t pcm[count] follows
};
static_assert(sizeof(AuvraDataBlock) == 4, "AuvraDataBlock head is 4 bytes");

// The format answer: a WAVEFORMATEX without its extra bytes.
constexpr size_t kAuvraFormatBytes = 18;
