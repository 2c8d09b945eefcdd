/*
 * Ties the frame's view and idle-screen parts to the application and the view classes. HubViewHost
 * forwards to CApplication, MainViewPart creates and owns the CMainView and passes toolbar
 * commands to it, and IdleScreenPart forwards to a borrowed IdleAnimation. Every MainViewPart call
 * other than Create does nothing until Create has made the view, and nothing after Create failed.
 */
#include "client/app/hub/view_parts.h"

#include "client/app/frame/main_frame.h"
#include "client/app/hub/application.h"
#include "client/app/view/idle_animation.h"
#include "client/app/view/main_view.h"

// The frame ticks the animation under its own timer id, so both constants must stay equal; the
// build fails otherwise.
static_assert(IdleAnimation::kTimerId == FrameIdleScreen::kIdleTimerId, "the frame ticks the idle screen's timer");

IKestraClient* HubViewHost::Client() { return app_.Client(); }
bool HubViewHost::StartRecord() { return app_.StartRecord(); }
bool HubViewHost::StopRecord() { return app_.StopRecord(); }
bool HubViewHost::Snapshot() { return app_.Snapshot(); }
bool HubViewHost::IsRecording() { return app_.IsRecording(); }
std::wstring HubViewHost::PhoneName() { return app_.PhoneName(); }

std::wstring HubViewHost::SoundPath(Sound sound) {
  switch (sound) {
    case Sound::Snapshot:
      return app_.SnapshotSound();
    case Sound::RecordStart:
      return app_.RecordStartSound();
    case Sound::RecordStop:
      return app_.RecordStopSound();
  }
  // Reached only for a value outside the three listed sounds; the caller then gets an empty path.
  return std::wstring();
}

void HubViewHost::ShowSettingsMenu(POINT at) { app_.Tray().ShowMenu(at); }

void HubViewHost::FitToVideo() {
  // Does nothing while the application has no frame.
  if (CMainFrame* frame = app_.Frame()) frame->FitToVideo();
}

MainViewPart::MainViewPart(ViewHost& host, CameraRender& preview) : host_(host), preview_(preview) {}

MainViewPart::~MainViewPart() = default;

HWND MainViewPart::Create(HWND frame) {
  // The view is sized to fill the frame's client area as it is at this moment.
  RECT rc = {};
  GetClientRect(frame, &rc);
  view_ = std::make_unique<CMainView>(host_, preview_);
  HWND made = view_->Create(frame, &rc, nullptr, CMainView::kStyle);
  // On failure the view object is dropped, so later calls see no view and PreviewPane returns
  // null.
  if (!made) view_.reset();
  return made;
}

HWND MainViewPart::PreviewPane() { return view_ ? view_->Pane().m_hWnd : nullptr; }
void MainViewPart::OnRecord() {
  if (view_) view_->ToolBar().OnRecord();
}
void MainViewPart::OnStop() {
  if (view_) view_->ToolBar().OnStop();
}
void MainViewPart::OnSnapshot() {
  if (view_) view_->ToolBar().OnSnapshot();
}
void MainViewPart::SetConnected(const wchar_t* phoneName, bool usb) {
  if (view_) view_->ToolBar().SetConnected(phoneName, usb);
}
void MainViewPart::ReloadTexts() {
  if (view_) view_->ToolBar().ReloadTexts();
}

// Init runs last, after the animation has its host and the QR setting.
void IdleScreenPart::Init(bool showQr) {
  animation_.SetHost(&host_);
  animation_.SetShowQR(showQr);
  animation_.Init();
}
void IdleScreenPart::Release() { animation_.Release(); }
void IdleScreenPart::SetShowQr(bool on) { animation_.SetShowQR(on); }
// The window given here receives the animation's timer; the frame then calls Tick.
void IdleScreenPart::SetTimerOwner(HWND window) { animation_.SetOwner(window); }
void IdleScreenPart::Start(int width, int height) { animation_.Start(width, height); }
void IdleScreenPart::Stop() { animation_.Stop(); }
void IdleScreenPart::Tick() { animation_.Tick(); }
void IdleScreenPart::OnCameraStarted(int width, int height) { animation_.OnCameraStarted(width, height); }
void IdleScreenPart::ReloadTexts() { animation_.ReloadTexts(); }
