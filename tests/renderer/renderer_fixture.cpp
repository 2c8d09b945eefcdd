/*
 * Helpers that create the renderer in-process through its own factory function, and that read back
 * which camera it holds. MakeRenderer balances a temporary reference, so a failed create or query
 * frees the object and returns an empty pointer. SelectedCamera maps the held device back to a
 * camera number through its class id, and returns -2 when that mapping fails.
 */
#include "tests/renderer/renderer_fixture.h"

namespace rtest {

Com<ITavroRenderer> MakeRenderer() {
  HRESULT hr = S_OK;
  CUnknown* object = TavroRenderer::CreateInstance(nullptr, &hr);
  Com<ITavroRenderer> renderer;
  if (!object) return renderer;
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) object->NonDelegatingQueryInterface(IID_ITavroRenderer, renderer.outVoid());
  object->NonDelegatingRelease();
  return renderer;
}

TavroRenderer* Impl(ITavroRenderer* renderer) { return static_cast<TavroRenderer*>(renderer); }

int SelectedCamera(ITavroRenderer* renderer) {
  Com<IUnknown> device;
  if (FAILED(renderer->GetDevice(device.out())) || !device) return -1;
  Com<IPersist> persist;
  CLSID clsid{};
  uint32_t number = 0;
  if (FAILED(device->QueryInterface(IID_IPersist, persist.outVoid())) || FAILED(persist->GetClassID(&clsid)) ||
      !fakecam::NumberFromClsid(clsid, &number)) {
    return -2;
  }
  return int(number);
}

}  // namespace rtest
