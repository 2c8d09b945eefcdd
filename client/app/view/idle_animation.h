// IdleAnimation: the waiting picture that camera applications see while no
// phone is connected. A phone picture with blue rings pulsing around it, a
// computer picture, the text "WaitForConnection" and, until the first phone
// connection ever, a QR code with the hint "ScanApp"; each frame goes to the
// virtual camera through IKestraClient::PushIdleFrame as a bottom-up 24-bit
// picture at most 720 pixels wide.
//
// It costs nothing while nobody watches: timer id 1 on the owner window
// (the main frame, which calls Tick for it) runs every 3000 ms and only asks
// whether a consumer uses the camera; while one does, it runs every 40 ms
// and draws. After the consumer has gone, four more frames are drawn and
// the fifth tick goes back to 3000 ms.
//
//   off   --Start-->  slow (3000 ms)  --consumer seen / WM_CAMERA_STATE 1-->  fast (40 ms)
//   fast  --consumer gone, 5 ticks-->  slow;  any  --Stop-->  off
//
// UI thread only; GDI+ must be started. One process-wide instance
// (GetInstance); tests make their own.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Gdiplus {
class Bitmap;
class Font;
class SolidBrush;
}  // namespace Gdiplus

class IKestraClient;
class ViewHost;

class IdleAnimation {
public:
  static IdleAnimation& GetInstance();

  static constexpr UINT_PTR kTimerId = 1;
  static constexpr int kIdleIntervalMs = 3000;
  static constexpr int kFrameIntervalMs = 40;
  static constexpr int kCountdownStart = 5;
  static constexpr int kMaxWidth = 720;

  IdleAnimation();
  virtual ~IdleAnimation();
  IdleAnimation(const IdleAnimation&) = delete;
  IdleAnimation& operator=(const IdleAnimation&) = delete;

  // The owner of timer id 1 (the main frame) and where the client comes from.
  void SetOwner(HWND owner) { owner_ = owner; }
  void SetHost(ViewHost* host) { host_ = host; }
  // The QR code and its hint are drawn (until the first phone connection).
  void SetShowQR(bool show) { showQR_ = show; }
  bool ShowQR() const { return showQR_; }

  // Texts, brushes, pictures (from the program's resources) and fonts.
  void Init();
  void Release();
  // No phone connected: starts the slow timer (nothing when one runs).
  void Start(int width, int height);
  // A phone connected, or exit: no timer, nothing drawn.
  void Stop();
  // A consumer started the camera (WM_CAMERA_STATE 1): in slow mode, a
  // frame at once and the fast timer.
  void OnCameraStarted(int width, int height);
  // Timer id 1.
  void Tick();
  // After a language change: texts and fonts again; the layout stays.
  void ReloadTexts();

  // What tests look at.
  struct Layout {
    int width = 0, height = 0, stride = 0;
    int centerX = 0, centerY = 0, inner = 0, outer = 0;
    float textPoints = 0, hintPoints = 0;
    int phone[4] = {}, computer[4] = {}, qr[4] = {};  // x, y, width, height
    float hint[4] = {}, text[4] = {};
  };
  Layout GetLayout() const;
  // The room a text needs on one line, as GDI+ lays it out with its font in
  // the frame, against its box (both zero before the first frame size).
  enum class Text { Main, Hint };
  struct TextExtent {
    float width = 0, height = 0;
    float boxWidth = 0, boxHeight = 0;
    bool Fits() const { return width <= boxWidth && height <= boxHeight; }
  };
  TextExtent MeasureText(Text which) const;
  const std::wstring& TextOf(Text which) const { return which == Text::Main ? mainText_ : hintText_; }
  float RingRadius(int i) const { return rings_[i]; }
  int Countdown() const { return countdown_; }
  bool TimerRunning() const { return timer_ != 0; }
  int TimerIntervalMs() const { return interval_; }
  const std::vector<BYTE>& Pixels() const { return pixels_; }
  int FramesDrawn() const { return framesDrawn_; }

private:
  static void CapSize(int& width, int& height);
  void SetFrameSize(int width, int height);
  void MakeFonts(int width, int height);
  void DrawFrame();
  void StartTimer(int intervalMs);
  void KillTheTimer();
  IKestraClient* Client() const;

  HWND owner_ = nullptr;
  ViewHost* host_ = nullptr;
  IKestraClient* client_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::atomic<UINT_PTR> timer_{0};
  int interval_ = 0;
  std::unique_ptr<Gdiplus::Bitmap> phone_, computer_, frame_, qr_;
  std::unique_ptr<Gdiplus::SolidBrush> ringBrush_, textBrush_;
  std::unique_ptr<Gdiplus::Font> textFont_, hintFont_;
  float textPoints_ = 12, hintPoints_ = 9;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::vector<BYTE> pixels_;
  int centerX_ = 0, centerY_ = 0, inner_ = 0, outer_ = 0;
  float rings_[3] = {};
  int countdown_ = 0;
  bool showQR_ = true;
  int phoneRect_[4] = {}, computerRect_[4] = {}, qrRect_[4] = {};
  float hintRect_[4] = {}, textRect_[4] = {};
  std::wstring hintText_, mainText_;
  int framesDrawn_ = 0;
};
