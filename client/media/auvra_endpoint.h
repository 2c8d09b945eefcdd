// How a capture endpoint is recognised as a virtual microphone, and how its
// driver is reached: the part connected to the endpoint's connector lies in
// the audio adapter's topology; the adapter device offers IKsControl, and a
// KSPROPSETID_Auvra request addressed to that part's node answers the
// device format. An endpoint whose format request succeeds is a virtual
// microphone. Used by the virtual microphone writer and the audio endpoint
// list alike, so both number the microphones the same way.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <strmif.h>  // before devicetopology.h: its kernel-streaming types come first otherwise
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <wrl/client.h>

#include <string>

#include "client/media/auvra_ks.h"

// The adapter topology and the local id of the part connected to connector 0
// of the endpoint. The first failure of the steps is returned.
HRESULT FindTopologyNode(IMMDevice* endpoint, IDeviceTopology** adapterTopology, UINT* localId);

// A request for node nodeId.
AuvraNodeProperty MakeAuvraRequest(AuvraPropertyId id, uint32_t flags, uint32_t nodeId);

// The friendly name of an endpoint (PKEY_Device_FriendlyName); false when it
// cannot be read.
bool ReadEndpointName(IMMDevice* endpoint, std::wstring* name);

// One capture endpoint that answered the format request.
struct AuvraEndpointProbe {
  UINT nodeId = 0;                                  // low 16 bits of the part's local id
  Microsoft::WRL::ComPtr<IKsControl> control;      // the adapter device's
  uint8_t answer[kAuvraFormatBytes] = {};           // the format answer as sent
  ULONG answered = 0;                               // bytes of it the driver filled in
};

// FindTopologyNode, the adapter device (by the topology's device id, through
// devices) activated for IKsControl, and the format request. The first
// failure is returned; S_OK means the endpoint is a virtual microphone.
HRESULT ProbeAuvraEndpoint(IMMDeviceEnumerator* devices, IMMDevice* endpoint, AuvraEndpointProbe* probe);
