// Pins of DirectShow filters, as the graph builders look for them:
//
//   GetInputPin (filter, n)    the n-th input pin in the filter's pin order
//   GetOutputPin (filter, n)   the n-th output pin (n = 0: the first)
//   IsAudioPin (pin)           the pin offers a type of major type audio
//   GetFreeOutputPin (filter, audio)
//                              the first unconnected output pin that is (or,
//                              with audio false, is not) an audio pin
//   RemoveDownstream (graph, filter)
//                              takes every filter below `filter` out of the
//                              graph, deepest first, disconnecting each link
//
// Used by the media renderer's graphs and by the preview graph.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

// One reference, or null when the filter has no such pin.
Microsoft::WRL::ComPtr<IPin> GetInputPin(IBaseFilter* filter, int n);
Microsoft::WRL::ComPtr<IPin> GetOutputPin(IBaseFilter* filter, int n);

// True as soon as one of the types the pin offers has MEDIATYPE_Audio;
// false when it offers none or cannot list them.
bool IsAudioPin(IPin* pin);

Microsoft::WRL::ComPtr<IPin> GetFreeOutputPin(IBaseFilter* filter, bool audio);

// Nothing when either is null.
void RemoveDownstream(IGraphBuilder* graph, IBaseFilter* filter);
