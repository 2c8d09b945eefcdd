/*
 * For one capture endpoint, finds the adapter part connected to it, reaches that adapter's device
 * through the same device enumerator, and asks its driver for the device format with a
 * KSPROPSETID_Auvra GET addressed to that part's node. FindTopologyNode walks from the endpoint's
 * topology to connector 0, then to the connector it is connected to, then to that connector's part
 * and the part's topology. ProbeAuvraEndpoint builds on FindTopologyNode, activates IKsControl on
 * the adapter, sends the request and records the node, the control and the answer. Each step
 * returns the first failing HRESULT, and a call that succeeds but yields null becomes
 * E_NOINTERFACE or E_POINTER.
 */
#include "client/media/auvra_endpoint.h"

#include <propidl.h>
#include <propsys.h>

#include <cstring>

using Microsoft::WRL::ComPtr;

namespace {

// {A45C254E-DF1C-4EFD-8020-67D146A850E0}, 14
const PROPERTYKEY kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

}  // namespace

HRESULT FindTopologyNode(IMMDevice* endpoint, IDeviceTopology** adapterTopology, UINT* localId) {
  if (!endpoint || !adapterTopology || !localId) return E_POINTER;
  *adapterTopology = nullptr;
  *localId = 0;
  ComPtr<IDeviceTopology> endpointTopology;
  HRESULT hr = endpoint->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(endpointTopology.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // A successful call that hands back null is reported as a failure here and at the later steps,
  // so no step ever dereferences a null interface.
  if (!endpointTopology) return E_NOINTERFACE;
  ComPtr<IConnector> connector, connectedTo;
  hr = endpointTopology->GetConnector(0, &connector);
  if (FAILED(hr)) return hr;
  if (!connector) return E_NOINTERFACE;
  hr = connector->GetConnectedTo(&connectedTo);
  if (FAILED(hr)) return hr;
  if (!connectedTo) return E_NOINTERFACE;
  ComPtr<IPart> part;
  // The connector on the adapter side is also an IPart, and its topology object is the adapter's,
  // not the endpoint's.
  hr = connectedTo.As(&part);
  if (FAILED(hr)) return hr;
  ComPtr<IDeviceTopology> topology;
  hr = part->GetTopologyObjects(&topology);
  if (FAILED(hr)) return hr;
  if (!topology) return E_NOINTERFACE;
  UINT id = 0;
  hr = part->GetLocalId(&id);
  if (FAILED(hr)) return hr;
  *adapterTopology = topology.Detach();
  *localId = id;
  return S_OK;
}

AuvraNodeProperty MakeAuvraRequest(AuvraPropertyId id, uint32_t flags, uint32_t nodeId) {
  AuvraNodeProperty request{};
  // The record keeps the set as plain bytes, so the GUID is copied byte for byte.
  memcpy(request.set, &KSPROPSETID_Auvra, sizeof request.set);
  request.id = id;
  request.flags = flags;
  request.nodeId = nodeId;
  return request;
}

bool ReadEndpointName(IMMDevice* endpoint, std::wstring* name) {
  ComPtr<IPropertyStore> store;
  if (!endpoint || FAILED(endpoint->OpenPropertyStore(STGM_READ, &store)) || !store) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  // Only a non-null wide string counts; any other type leaves name untouched, and PropVariantClear
  // frees the value on every path.
  const bool ok = SUCCEEDED(store->GetValue(kFriendlyNameKey, &value)) && value.vt == VT_LPWSTR && value.pwszVal;
  if (ok) *name = value.pwszVal;
  PropVariantClear(&value);
  return ok;
}

HRESULT ProbeAuvraEndpoint(IMMDeviceEnumerator* devices, IMMDevice* endpoint, AuvraEndpointProbe* probe) {
  if (!devices || !endpoint || !probe) return E_POINTER;
  ComPtr<IDeviceTopology> adapterTopology;
  UINT localId = 0;
  HRESULT hr = FindTopologyNode(endpoint, &adapterTopology, &localId);
  if (FAILED(hr)) return hr;
  LPWSTR adapterId = nullptr;
  hr = adapterTopology->GetDeviceId(&adapterId);
  if (FAILED(hr)) return hr;
  if (!adapterId) return E_POINTER;
  ComPtr<IMMDevice> adapter;
  hr = devices->GetDevice(adapterId, &adapter);
  // The id string is freed before the result is checked, so every path releases it.
  CoTaskMemFree(adapterId);
  if (FAILED(hr)) return hr;
  if (!adapter) return E_NOINTERFACE;
  ComPtr<IKsControl> control;
  hr = adapter->Activate(__uuidof(IKsControl), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(control.GetAddressOf()));
  if (FAILED(hr)) return hr;
  if (!control) return E_NOINTERFACE;
  // Only the low 16 bits of the local id address the node; for example, a local id of 0x00010003
  // gives node 3.
  const UINT nodeId = localId & 0xFFFF;
  AuvraNodeProperty request = MakeAuvraRequest(KSPROPERTY_AUVRA_FORMAT, kAuvraGet, nodeId);
  uint8_t answer[kAuvraFormatBytes] = {};
  ULONG returned = 0;
  hr = control->KsProperty(reinterpret_cast<PKSPROPERTY>(&request), sizeof request, answer, sizeof answer, &returned);
  // On any failure the probe is left exactly as the caller passed it.
  if (FAILED(hr)) return hr;
  probe->nodeId = nodeId;
  probe->control = control;
  memcpy(probe->answer, answer, sizeof answer);
  // The count is clamped to the 18-byte buffer, so a driver that reports more never leads callers
  // to read past answer.
  probe->answered = returned < sizeof answer ? returned : ULONG(sizeof answer);
  return S_OK;
}
