// CKestraSourceProp: the property page that camera applications show for the
// camera "Tavro" (the filter names it in ISpecifyPropertyPages). The user
// chooses the output formats offered, the output size, the frame rate and the
// fill mode, switches screen capture on and off, and resets everything to the
// defaults. The page works only through the filter's IKestraSource, so every
// change is stored at once.
//
// The fill mode, the screen capture box and Reset take effect at once; the
// format, size and rate wait for the frame's Apply. While any application
// streams from the camera when the page opens, format, size and rate are
// disabled.
//
// The dialog and its title are resources of the library (kestra_source.rc,
// kestra_source_resource.h).
#pragma once

#include <wrl/client.h>

#include <cstdint>

#include "platform/dshow/baseclasses.h"
#include "shared/ikestra_source.h"

class CKestraSourceProp : public CBasePropertyPage {
 public:
  // The class factory's creation function.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN lpunk, HRESULT* phr);

  explicit CKestraSourceProp(LPUNKNOWN lpunk);

  HRESULT OnConnect(IUnknown* pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void FillLists(HWND hwnd);
  // Selects the controls by the page's values; the version text.
  void ShowValues(HWND hwnd);
  // The page's values := the controls' selections. A list without a
  // selection keeps its value; the size and the rate are taken from their
  // lists only once the user picked from them, so a stored size or interval
  // that the lists cannot show survives an Apply of other choices.
  void ReadControls(HWND hwnd);
  void MarkChanged();

  bool activated_ = false;  // only an active page's edits make it dirty
  int32_t width_ = 640;
  int32_t height_ = 480;
  int32_t frameInterval_ = 400000;  // 100 ns units
  int32_t colorFormat_ = 1;         // KestraColorFormat
  int32_t sizeIndex_ = 2;           // selection of the size list
  int32_t scaleMode_ = 0;           // KestraScaleMode
  uint8_t launchClient_ = 1;
  uint8_t fixedRate_ = 1;
  bool sizePicked_ = false;  // the user chose from the size list
  bool ratePicked_ = false;  // the user chose from the rate list
  Microsoft::WRL::ComPtr<IKestraSource> source_;  // the filter, while connected
};
