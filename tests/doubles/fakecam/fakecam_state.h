// What the stand-in camera driver keeps per camera, in a named shared memory
// that tests read: the frames, formats, modes, names and texts it was sent,
// the event it was given, and the knobs a test turns (in-use value, forced
// results). The stand-in is a user-mode filter DLL (fakecam.ax) that plays one
// device of the virtual camera driver per camera number; see fakecam_control.h
// for installing cameras and reading this state.
//
// Layout: FakeCamState, then the bytes of the last frame (header included).
// Mapping "TavroFakeCam_<n>", guarded by the mutex "TavroFakeCam_<n>_Lock".
#pragma once

#include <cstdint>

#include "shared/kestra_ks.h"

namespace fakecam {

constexpr uint32_t kMagic = 0x4d41434b;  // "KCAM"
constexpr uint32_t kVersion = 1;
// Room for the last frame: a 3840 × 2160 RGB32 frame and its header.
constexpr uint32_t kFrameCapacity = 3840u * 2160u * 4u + 4096u;
constexpr uint32_t kMaxPropertyId = 16;

// How a camera behaves towards a caller looking for driver cameras.
enum Kind : uint32_t {
  KindDriver = 0,         // answers KSPROPSETID_Kestra id 0 with the set bit
  KindPlain = 1,          // an ordinary camera: no IKsPropertySet
  KindForeignKs = 2,      // IKsPropertySet, but not the Kestra set
  KindNoSetBit = 3,       // Kestra id 0 supported for Get only
  KindBroken = 4,         // the class refuses to be created
  KindNoPin = 5,          // a driver camera whose capture filter has no output pin
};

struct FakeCamState {
  uint32_t magic;
  uint32_t version;
  uint32_t number;              // the camera number
  int32_t inUseOverride;        // >= 0: the in-use value; -1: streaming pins count

  uint32_t runningPins;         // output pins of this camera that are running
  uint32_t framesDelivered;     // samples its output pins have delivered

  uint32_t frameSets;           // Sets of KSPROPERTY_KESTRA_FRAME (all of them)
  uint32_t badFrames;           // of which refused: length not matching the header
  uint32_t closeFrames;         // of which all-zero headers alone
  uint32_t frameBytes;          // property data length of the last frame Set
  uint32_t frameStored;         // bytes of it kept after this record
  uint32_t frameInstanceBytes;  // instance data length of the last frame Set

  KestraFormatRecord format;    // current format (Get returns it)
  uint32_t formatSets;
  int32_t mode;
  uint32_t modeSets;

  uint32_t nameSets;
  uint32_t nameInstanceBytes;
  uint32_t nameDataBytes;
  uint8_t nameInstance[512];
  uint8_t nameData[512];

  uint32_t textSets;
  uint32_t textInstanceBytes;
  uint32_t textDataBytes;
  uint8_t textInstance[512];
  uint8_t textData[512];

  uint32_t eventSets;
  uint32_t eventProcessId;      // process that handed the event over
  int64_t eventHandle;          // as received (KestraEventRecord), 0: none
  uint32_t eventSignals;        // times the stand-in signalled it

  uint32_t getCalls;            // Gets of any Kestra id
  uint32_t setCalls;            // Sets of any Kestra id
  int32_t forcedResult[kMaxPropertyId];  // nonzero: Set/Get of that id answer it untouched
  uint32_t reserved[8];
};

static_assert(sizeof(FakeCamState) % 8 == 0, "frame bytes start aligned");

constexpr uint64_t kMappingSize = sizeof(FakeCamState) + uint64_t(kFrameCapacity);

}  // namespace fakecam
