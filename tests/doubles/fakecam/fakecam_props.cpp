/*
 * Answers KSPROPSETID_Kestra calls for one camera, shaped by its Kind. Set and Get both ask
 * QuerySupported first, then take the shared-state lock, count the call and return any result a
 * test forced for that id. Set records each payload in the shared state, and SetFrame checks a
 * frame header the way the driver would. Get copies the format, mode or in-use value into the
 * caller's buffer.
 */
#include "tests/doubles/fakecam/fakecam_props.h"

#include <ks.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <cstring>

namespace fakecam {

namespace {

// Which directions each property id allows; unlisted ids give 0, which QuerySupported turns into
// E_PROP_ID_UNSUPPORTED.
DWORD SupportOf(DWORD id) {
  switch (id) {
    case KSPROPERTY_KESTRA_FRAME: return KSPROPERTY_SUPPORT_SET;
    case KSPROPERTY_KESTRA_FORMAT: return KSPROPERTY_SUPPORT_SET | KSPROPERTY_SUPPORT_GET;
    case KSPROPERTY_KESTRA_NAME: return KSPROPERTY_SUPPORT_SET;
    case KSPROPERTY_KESTRA_MODE: return KSPROPERTY_SUPPORT_SET | KSPROPERTY_SUPPORT_GET;
    case KSPROPERTY_KESTRA_TEXT: return KSPROPERTY_SUPPORT_SET;
    case KSPROPERTY_KESTRA_INUSE: return KSPROPERTY_SUPPORT_GET;
    case KSPROPERTY_KESTRA_EVENT: return KSPROPERTY_SUPPORT_SET;
    default: return 0;
  }
}

// Zeroes the 512-byte field first so a shorter payload leaves nothing of an earlier one; the full
// size is recorded even when the copy is cut, and a null source leaves the field zeroed.
void Keep(uint8_t* dest, uint32_t* keptBytes, const void* src, DWORD bytes) {
  std::memset(dest, 0, 512);
  *keptBytes = bytes;
  if (src) std::memcpy(dest, src, bytes < 512 ? bytes : 512);
}

}  // namespace

HRESULT KestraProperties::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!support) return E_POINTER;
  if (!IsEqualGUID(set, KSPROPSETID_Kestra) || kind_ == KindForeignKs) return E_PROP_SET_UNSUPPORTED;
  // KindNoSetBit reports only the frame property, and only as gettable, so a frame Set fails the
  // SET check and every Get is refused.
  if (kind_ == KindNoSetBit) {
    if (id != KSPROPERTY_KESTRA_FRAME) return E_PROP_ID_UNSUPPORTED;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
  DWORD s = SupportOf(id);
  if (!s) return E_PROP_ID_UNSUPPORTED;
  *support = s;
  return S_OK;
}

// Read while Get holds the lock; an override of 0 or more wins, -1 leaves the count of running
// pins.
int32_t KestraProperties::InUse() {
  FakeCamState* st = shared_.State();
  return st->inUseOverride >= 0 ? st->inUseOverride : int32_t(st->runningPins);
}

HRESULT KestraProperties::SetFrame(const void* instance, DWORD instanceBytes, const void* data, DWORD dataBytes) {
  (void)instance;
  FakeCamState* st = shared_.State();
  // Recorded before any check, so a test sees rejected frames too; at most kFrameCapacity bytes
  // are stored, and frameStored is 0 for null data.
  st->frameSets++;
  st->frameBytes = dataBytes;
  st->frameInstanceBytes = instanceBytes;
  DWORD keep = dataBytes < kFrameCapacity ? dataBytes : kFrameCapacity;
  if (data && keep) std::memcpy(shared_.Frame(), data, keep);
  st->frameStored = data ? keep : 0;
  if (!data || dataBytes < sizeof(KestraFrameHeader)) {
    st->badFrames++;
    return E_INVALIDARG;
  }
  // The driver's own reading of the header: the data must be exactly the
  // header and the pixels it announces.
  KestraFrameHeader h;
  std::memcpy(&h, data, sizeof h);
  // An all-zero header is a close frame and must come with no pixel bytes.
  if (h.type == 0 && h.width == 0 && h.height == 0 && h.stride == 0) {
    if (dataBytes != sizeof h) {
      st->badFrames++;
      return E_INVALIDARG;
    }
    st->closeFrames++;
    return S_OK;
  }
  // Widened so negating the height and multiplying by the stride cannot overflow; a negative
  // height keeps the same row count.
  long long rows = h.height < 0 ? -static_cast<long long>(h.height) : h.height;
  long long pixels = static_cast<long long>(h.stride) * rows;
  // NV12 adds half again for chroma: stride 640 and 480 rows give 307200 + 153600 = 460800 bytes.
  if (h.type == KestraPixelNV12) pixels += pixels / 2;
  // The size must match exactly: RGB24 640 × 480 with stride 1920 needs 921600 bytes plus the
  // header.
  if (h.type < KestraPixelRGB24 || h.type > KestraPixelNV12 || h.width <= 0 || h.stride <= 0 || rows == 0 ||
      pixels + static_cast<long long>(sizeof h) != static_cast<long long>(dataBytes)) {
    st->badFrames++;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT KestraProperties::Set(REFGUID set, DWORD id, const void* instance, DWORD instanceBytes, const void* data,
                              DWORD dataBytes) {
  DWORD support = 0;
  HRESULT hr = QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  if (!(support & KSPROPERTY_SUPPORT_SET)) return E_PROP_ID_UNSUPPORTED;
  SharedState::Lock lock(shared_);
  FakeCamState* st = shared_.State();
  // Counted even when a forced result answers the call.
  st->setCalls++;
  // A forced result leaves the records untouched; ids at or above kMaxPropertyId cannot be forced.
  if (id < kMaxPropertyId && st->forcedResult[id] != 0) return st->forcedResult[id];
  switch (id) {
    case KSPROPERTY_KESTRA_FRAME:
      return SetFrame(instance, instanceBytes, data, dataBytes);
    case KSPROPERTY_KESTRA_FORMAT:
      if (!data || dataBytes < sizeof(KestraFormatRecord)) return E_INVALIDARG;
      std::memcpy(&st->format, data, sizeof(KestraFormatRecord));
      st->formatSets++;
      return S_OK;
    case KSPROPERTY_KESTRA_MODE: {
      if (!data || dataBytes < sizeof(int32_t)) return E_INVALIDARG;
      int32_t mode;
      std::memcpy(&mode, data, sizeof mode);
      if (mode < 0 || mode > 2) return E_INVALIDARG;
      st->mode = mode;
      st->modeSets++;
      return S_OK;
    }
    case KSPROPERTY_KESTRA_NAME:
      st->nameSets++;
      // Kept even when too short, then rejected, so a test can inspect what was sent.
      Keep(st->nameInstance, &st->nameInstanceBytes, instance, instanceBytes);
      Keep(st->nameData, &st->nameDataBytes, data, dataBytes);
      return (data && dataBytes >= sizeof(KestraNameRecord)) ? S_OK : E_INVALIDARG;
    case KSPROPERTY_KESTRA_TEXT:
      st->textSets++;
      Keep(st->textInstance, &st->textInstanceBytes, instance, instanceBytes);
      Keep(st->textData, &st->textDataBytes, data, dataBytes);
      return (data && dataBytes >= sizeof(KestraTextRecord)) ? S_OK : E_INVALIDARG;
    case KSPROPERTY_KESTRA_EVENT: {
      if (!data || dataBytes < sizeof(KestraEventRecord)) return E_INVALIDARG;
      KestraEventRecord r;
      std::memcpy(&r, data, sizeof r);
      st->eventSets++;
      // The handle is valid only in the calling process, so its id is stored for SignalEvent to
      // duplicate from.
      st->eventHandle = r.event;
      st->eventProcessId = GetCurrentProcessId();
      return S_OK;
    }
    default:
      return E_PROP_ID_UNSUPPORTED;
  }
}

HRESULT KestraProperties::Get(REFGUID set, DWORD id, const void* instance, DWORD instanceBytes, void* data,
                              DWORD dataBytes, DWORD* returned) {
  (void)instance;
  (void)instanceBytes;
  DWORD support = 0;
  HRESULT hr = QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  if (!(support & KSPROPERTY_SUPPORT_GET) || kind_ == KindNoSetBit) return E_PROP_ID_UNSUPPORTED;
  SharedState::Lock lock(shared_);
  FakeCamState* st = shared_.State();
  st->getCalls++;
  if (id < kMaxPropertyId && st->forcedResult[id] != 0) return st->forcedResult[id];
  const void* src = nullptr;
  DWORD size = 0;
  int32_t value = 0;
  switch (id) {
    case KSPROPERTY_KESTRA_FORMAT: src = &st->format; size = sizeof(KestraFormatRecord); break;
    case KSPROPERTY_KESTRA_MODE: value = st->mode; src = &value; size = sizeof value; break;
    case KSPROPERTY_KESTRA_INUSE: value = InUse(); src = &value; size = sizeof value; break;
    default: return E_PROP_ID_UNSUPPORTED;
  }
  // Zeroed first, so a null or too-small buffer reports no bytes.
  if (returned) *returned = 0;
  if (!data || dataBytes < size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(data, src, size);
  if (returned) *returned = size;
  return S_OK;
}

}  // namespace fakecam
