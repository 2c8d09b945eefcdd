// The main window's contents as the frame's parts, over the view's classes:
//
//   HubViewHost     ViewHost over CApplication: the client, recording and
//                   snapshots, the phone's name, the sounds, the main frame
//   MainViewPart    FrameView: the main view (preview pane over the toolbar
//                   band); the phone's commands reach the toolbar
//   IdleScreenPart  FrameIdleScreen: the idle screen (IdleAnimation) that
//                   camera applications see while no phone is connected
//
// UI thread only; GDI+ must be started before the idle screen's Init.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "client/app/frame/frame_host.h"
#include "client/app/view/view_host.h"

class CApplication;
class CMainView;
class CameraRender;
class IdleAnimation;

class HubViewHost : public ViewHost {
public:
  explicit HubViewHost(CApplication& app) : app_(app) {}

  IKestraClient* Client() override;
  bool StartRecord() override;
  bool StopRecord() override;
  bool Snapshot() override;
  bool IsRecording() override;
  std::wstring PhoneName() override;
  std::wstring SoundPath(Sound sound) override;
  // The tray's menu.
  void ShowSettingsMenu(POINT at) override;
  void FitToVideo() override;

private:
  CApplication& app_;
};

class MainViewPart : public FrameView {
public:
  MainViewPart(ViewHost& host, CameraRender& preview);
  ~MainViewPart() override;

  HWND Create(HWND frame) override;
  HWND PreviewPane() override;
  void OnRecord() override;
  void OnStop() override;
  void OnSnapshot() override;
  void SetConnected(const wchar_t* phoneName, bool usb) override;
  void ReloadTexts() override;

private:
  ViewHost& host_;
  CameraRender& preview_;
  std::unique_ptr<CMainView> view_;
};

class IdleScreenPart : public FrameIdleScreen {
public:
  IdleScreenPart(ViewHost& host, IdleAnimation& animation) : host_(host), animation_(animation) {}

  void Init(bool showQr) override;
  void Release() override;
  void SetShowQr(bool on) override;
  void SetTimerOwner(HWND window) override;
  void Start(int width, int height) override;
  void Stop() override;
  void Tick() override;
  void OnCameraStarted(int width, int height) override;
  void ReloadTexts() override;

private:
  ViewHost& host_;
  IdleAnimation& animation_;
};
