// CTavroRender: the preview pane, owner of the preview graph's video window
// (CameraRender). It keeps the video rectangle at the picture's aspect ratio
// inside the pane (black bars around it), and turns
//   a click on the picture       into a focus point for the phone's camera
//   the mouse wheel              into one zoom step per message
//   a double click on the picture  into full screen and back
//   a double click on a bar      into a main window fitted to the picture
//                                (not when maximised)
//   Esc                          into leaving full screen
// The preview graph makes the pane the message drain of its video window,
// so these arrive from the video window too, also in full screen.
#pragma once

#include <windows.h>

#include "platform/ui/paint.h"
#include "platform/ui/ui.h"

class CameraRender;
class ViewHost;

class CTavroRender : public ui::CWindowImpl<CTavroRender>, public ui::CDoubleBufferImpl<CTavroRender> {
public:
  static const wchar_t* GetWndClassName() { return L"TavroPreviewPane"; }

  CTavroRender(ViewHost& host, CameraRender& preview);
  ~CTavroRender() override;
  CTavroRender(const CTavroRender&) = delete;
  CTavroRender& operator=(const CTavroRender&) = delete;

  void DoPaint(HDC dc);

  BEGIN_MSG_MAP(CTavroRender)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_DOUBLE_BUFFER()
  END_MSG_MAP()

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM wp, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM lp, BOOL&);

  POINT CursorInPane() const;
  bool OnPicture(POINT pt) const;

  ViewHost& host_;
  CameraRender& preview_;
  HBRUSH brush_ = nullptr;
  RECT client_ = {};
};

// The one preview pane (set when it is created): the frame plays the
// preview into this window.
extern CTavroRender* g_previewPane;
