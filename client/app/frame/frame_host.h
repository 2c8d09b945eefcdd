// What the main frame needs from the rest of the program, as small
// interfaces that the application hub implements and hands to the frame:
//
//   FrameApplication  the application: start-up and clean-up of the phone
//                     link, the client, the instance, the update page, news
//   FrameView         the client window (view with preview pane and toolbar)
//   FrameIdleScreen   the idle screen that the camera shows without a phone
//   FrameTray         the tray icon with its menu
//
// The parts' defaults do nothing, so that the frame runs while a part has
// no module of its own yet.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

class IKestraClient;

class FrameApplication {
public:
  virtual ~FrameApplication() = default;
  // Makes and starts the phone-link client; false when it cannot be made
  // (the frame then asks the user to reinstall).
  virtual bool Startup() = 0;
  // Stops the phone link and everything that belongs to it; once.
  virtual void Cleanup() = 0;
  // Null before Startup and after Cleanup.
  virtual IKestraClient* Client() = 0;
  virtual int InstanceIndex() const = 0;
  virtual int InstanceCount() const = 0;
  // The product's page (the phone is newer) or the phone app's page.
  virtual void OpenUpdatePage(int pcVersion, int phoneVersion) = 0;
  virtual void StartNewsThread() = 0;
};

class FrameView {
public:
  virtual ~FrameView() = default;
  // Creates the client window as a child of `frame`; null when there is none.
  virtual HWND Create(HWND /*frame*/) { return nullptr; }
  // The window the preview plays in; null for the frame itself.
  virtual HWND PreviewPane() { return nullptr; }
  // The toolbar's actions, which the phone's commands ask for too.
  virtual void OnRecord() {}
  virtual void OnStop() {}
  virtual void OnSnapshot() {}
  // The toolbar's phone line and its texts.
  virtual void SetConnected(const wchar_t* /*phoneName*/, bool /*usb*/) {}
  virtual void ReloadTexts() {}
};

class FrameIdleScreen {
public:
  virtual ~FrameIdleScreen() = default;
  // Pictures and texts; showQr: no phone has ever connected.
  virtual void Init(bool /*showQr*/) {}
  virtual void Release() {}
  virtual void SetShowQr(bool /*on*/) {}
  // Owner of the idle screen's timer (id kIdleTimerId).
  virtual void SetTimerOwner(HWND /*window*/) {}
  virtual void Start(int /*width*/, int /*height*/) {}
  virtual void Stop() {}
  virtual void Tick() {}
  virtual void OnCameraStarted(int /*width*/, int /*height*/) {}
  virtual void ReloadTexts() {}

  static constexpr UINT_PTR kIdleTimerId = 1;
};

class FrameTray {
public:
  virtual ~FrameTray() = default;
  // Adds the icon; its callback message is `message`.
  virtual void Attach(HWND /*frame*/, UINT /*message*/) {}
  virtual LRESULT OnTrayNotify(WPARAM, LPARAM) { return 0; }
  // The menu's commands (WM_COMMAND's wParam).
  virtual void OnCommand(WPARAM) {}
  virtual void SetPhoneName(const wchar_t* /*name*/) {}
  // A balloon of `kind` (0 a phone connected or gone, 101 a news item).
  virtual void ShowBalloon(const std::wstring& /*text*/, int /*kind*/) {}
  // The tray's menu, as the toolbar's settings button opens it; it shows at
  // the mouse cursor.
  virtual void ShowMenu(POINT /*at*/) {}
  virtual void RemoveIcon() {}
};

// The parts a frame is made with; none may be null.
struct FrameParts {
  FrameApplication* application;
  FrameView* view;
  FrameIdleScreen* idle;
  FrameTray* tray;
  // Whether this start checks the latest news; empty: one start in five,
  // at random.
  std::function<bool()> drawNewsCheck;
};
