/*
 * Walks DirectShow pin and media-type enumerators. NthPin counts pins of one direction for
 * GetInputPin and GetOutputPin; IsAudioPin scans the offered types for audio; GetFreeOutputPin
 * combines the connection, direction and audio tests; RemoveDownstream follows connected input
 * peers recursively, disconnecting and removing each filter below, deepest first.
 */
#include "client/media/graph_pins.h"

#include "platform/dshow/mediatype.h"

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IPin> NthPin(IBaseFilter* filter, PIN_DIRECTION direction, int n) {
  if (!filter || n < 0) return nullptr;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  pins->Reset();
  ComPtr<IPin> pin;
  // ReleaseAndGetAddressOf drops the previous pin's reference before Next fills the pointer.
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    // n is decremented only for pins of the wanted direction: with n = 1, the first match makes it
    // 0 and the second match is returned.
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && n-- == 0) return pin;
  }
  return nullptr;
}

}  // namespace

ComPtr<IPin> GetInputPin(IBaseFilter* filter, int n) { return NthPin(filter, PINDIR_INPUT, n); }

ComPtr<IPin> GetOutputPin(IBaseFilter* filter, int n) { return NthPin(filter, PINDIR_OUTPUT, n); }

bool IsAudioPin(IPin* pin) {
  if (!pin) return false;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  types->Reset();
  AM_MEDIA_TYPE* type = nullptr;
  bool audio = false;
  while (!audio && types->Next(1, &type, nullptr) == S_OK) {
    audio = type && IsEqualGUID(type->majortype, MEDIATYPE_Audio);
    // Every type is freed as it is read, the matching one included.
    if (type) DeleteMediaType(type);
    type = nullptr;
  }
  return audio;
}

ComPtr<IPin> GetFreeOutputPin(IBaseFilter* filter, bool audio) {
  if (!filter) return nullptr;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  pins->Reset();
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPin> peer;
    PIN_DIRECTION direction;
    // Connected pins are skipped before their direction is asked.
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) continue;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    // With audio false, a pin that cannot list its types counts as not audio and is returned.
    if (IsAudioPin(pin.Get()) == audio) return pin;
  }
  return nullptr;
}

void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
  if (!graph || !filter) return;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return;
  if (FAILED(pins->Reset())) return;
  ComPtr<IPin> pin;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) continue;
    PIN_INFO info = {};
    if (FAILED(peer->QueryPinInfo(&info))) continue;
    // Taken over without ComPtr::Attach, which in this toolchain's WRL adds
    // a reference of its own.
    const ComPtr<IBaseFilter> below = info.pFilter;
    if (info.pFilter) info.pFilter->Release();
    // Only peers that are input pins are followed, so filters upstream are never removed.
    if (info.dir == PINDIR_INPUT && below) {
      // Recursing first removes deeper filters before this link is cut.
      RemoveDownstream(graph, below.Get());
      graph->Disconnect(peer.Get());
      graph->Disconnect(pin.Get());
      graph->RemoveFilter(below.Get());
    }
  }
}
