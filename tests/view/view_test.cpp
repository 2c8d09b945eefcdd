// The main view, toolbar, owner-drawn button and idle screen in windows of
// this process on the virtual display, with a hub and a phone-link client
// that record what they are asked. Screenshots are checked region by region
// and kept in bin/view_screens.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "client/app/view/button_st.h"
#include "client/app/view/fit_video_rect.h"
#include "client/app/view/idle_animation.h"
#include "client/app/view/main_view.h"
#include "client/app/view/view_metrics.h"
#include "client/app/strings/xml_strings.h"
#include "client/media/camera_render.h"
#include "tests/view/host_frame.h"
#include "tests/view/view_test_support.h"

using namespace viewtest;

namespace {

// Constructed before any test runs and destroyed after the last one, so it spans every test in
// this file.
GdiplusUp g_gdiplus;

// The shipped strings and icon font, as the application loads them.
struct StringsAndFont {
  // FR_PRIVATE makes the icon font usable only by this process. AddFontResourceExW returns the
  // number of fonts added, so any count above zero counts as success. The strings are loaded in
  // English, which the texts checked by the view tests rely on.
  StringsAndFont() {
    fontAdded = AddFontResourceExW(DistPath(L"resource/fontawesome-webfont.ttf").c_str(), FR_PRIVATE, nullptr) > 0;
    XMLStrings::GetInstance().Load(DistPath(L"resource/strings.xml"), "en");
  }
  // Checked by PaneAboveTheBandAndTheVideoRectangleFitted, so a missing font file fails a test
  // there instead of going unnoticed as wrong glyphs.
  bool fontAdded = false;
} g_strings;

// RECT has no equality operator; all four edges must match.
bool Eq(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Formats a rectangle for failure messages, e.g. {0, 120, 640, 480}.
std::string Str(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "}";
}

// --- pure layout -----------------------------------------------------------------------------

TEST(FitVideoRectTest, LargestCentredRectangleOfThePicturesAspect) {
  // The picture's width and height, the pane given to FitVideoRect, and the rectangle it must
  // leave there.
  struct Case {
    int w, h;
    RECT in, out;
  } const cases[] = {
      {1280, 720, {0, 0, 640, 600}, {0, 120, 640, 480}},   // letterbox
      {480, 640, {0, 0, 640, 360}, {185, 0, 455, 360}},    // portrait phone: pillarbox
      {640, 360, {0, 0, 640, 360}, {0, 0, 640, 360}},      // exact
      {1920, 1080, {0, 0, 641, 360}, {0, 0, 640, 360}},    // wider by a pixel: offset truncated
      {0, 720, {0, 0, 640, 360}, {0, 0, 640, 360}},        // no picture size: unchanged
      {1280, -1, {0, 0, 640, 360}, {0, 0, 640, 360}},
      {1280, 720, {0, 0, 0, 360}, {0, 0, 0, 360}},         // empty pane: unchanged
      {1280, 720, {0, 0, 640, -5}, {0, 0, 640, -5}},
      {1, 10000, {0, 0, 640, 360}, {319, 0, 319, 360}},    // a sliver rounds to nothing wide
  };
  // FitVideoRect changes its rectangle in place, so each case works on a copy of the input.
  // Letterbox example: 1280 x 720 scaled to the pane's width 640 is 360 high, and (600 - 360) / 2
  // = 120 gives {0, 120, 640, 480}. Pillarbox example: 480 x 640 at height 360 is 270 wide, and
  // (640 - 270) / 2 = 185 gives {185, 0, 455, 360}. In the one-pixel-wider case the offset (641 -
  // 640) / 2 = 0.5 truncates to 0.
  for (const Case& c : cases) {
    RECT r = c.in;
    FitVideoRect(c.w, c.h, r);
    EXPECT_TRUE(Eq(r, c.out)) << c.w << "x" << c.h << " in " << Str(c.in) << " gave " << Str(r);
  }
}

// At 96 DPI the buttons are 40 pixels square with 8-pixel gaps, placed from the right: Settings
// ends at 640 - 8 = 632 and Record at 592 - 8 = 584. Stop has the same rectangle as Record because
// only one of them is shown at a time. Each button's top is (56 - 40) / 2 = 8. The status text
// fills the space from the status icon up to 20 pixels before the audio icon (446 - 20 = 426).
TEST(ToolBarLayoutTest, ButtonsFromTheRightTextAndIconsFromTheLeft) {
  RECT r[CTavroToolBar::kChildCount];
  CTavroToolBar::CalcLayout(640, 56, 96, r);
  EXPECT_TRUE(Eq(r[CTavroToolBar::kSettings], {592, 8, 632, 48})) << Str(r[CTavroToolBar::kSettings]);
  EXPECT_TRUE(Eq(r[CTavroToolBar::kRecord], {544, 8, 584, 48}));
  EXPECT_TRUE(Eq(r[CTavroToolBar::kStop], {544, 8, 584, 48}));
  EXPECT_TRUE(Eq(r[CTavroToolBar::kSnapshot], {496, 8, 536, 48}));
  EXPECT_TRUE(Eq(r[CTavroToolBar::kAudioIcon], {446, 12, 476, 46}));
  EXPECT_TRUE(Eq(r[CTavroToolBar::kStatusIcon], {20, 10, 45, 46}));
  EXPECT_TRUE(Eq(r[CTavroToolBar::kStatusText], {45, 10, 426, 46}));

  // 144 DPI: 60-pixel buttons, gaps of 12 below 960 pixels and 24 from 960 on.
  CTavroToolBar::CalcLayout(959, 84, 144, r);
  // 40 pixels scaled by 144 / 96 gives 60.
  EXPECT_EQ(r[CTavroToolBar::kSettings].right - r[CTavroToolBar::kSettings].left, 60);
  EXPECT_EQ(959 - r[CTavroToolBar::kSettings].right, 12);
  EXPECT_EQ(r[CTavroToolBar::kSettings].left - r[CTavroToolBar::kRecord].right, 12);
  CTavroToolBar::CalcLayout(960, 84, 144, r);
  EXPECT_EQ(960 - r[CTavroToolBar::kSettings].right, 24);
  EXPECT_EQ(r[CTavroToolBar::kRecord].left - r[CTavroToolBar::kSnapshot].right, 24);
  // (84 - 60) / 2 = 12 keeps the buttons vertically centred in the taller band.
  EXPECT_EQ(r[CTavroToolBar::kSettings].top, 12);
}

// Fractions of a second are dropped (59.7 shows as 0:00:59). For example 3725.4 seconds is 1 hour,
// 2 minutes and 5 seconds, so it shows as 1:02:05.
TEST(StatusTextTest, ElapsedTimeHoursUnpaddedMinutesAndSecondsTwoDigits) {
  struct Case {
    float seconds;
    const wchar_t* text;
  } const cases[] = {
      {0.0f, L"0:00:00"}, {59.7f, L"0:00:59"}, {60.0f, L"0:01:00"}, {3725.4f, L"1:02:05"}, {36000.0f, L"10:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(CTavroText::FormatElapsed(c.seconds), c.text) << c.seconds;
}

// --- the idle screen -----------------------------------------------------------------------------

class IdleTest : public ::testing::Test {
protected:
  // The owner is a hidden popup STATIC window that receives the idle screen's timer. host_ points
  // at the recording client before SetHost, so every frame pushed in these tests is counted in
  // client_. Each test calls Start itself.
  void SetUp() override {
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    host_.client = &client_;
    idle_.SetOwner(owner_);
    idle_.SetHost(&host_);
    idle_.Init();
  }
  // The timer lives on the owner window, so Stop and Release run while that window still exists.
  void TearDown() override {
    idle_.Stop();
    idle_.Release();
    DestroyWindow(owner_);
  }
  HWND owner_ = nullptr;
  // Counts the idle frames pushed to it and keeps the last one. Its cameraInUse flag plays the
  // role of a camera consumer.
  RecordingClient client_;
  RecordingHost host_;
  IdleAnimation idle_;
};

// The stride is 640 pixels times 3 bytes = 1920, matching the 24-bit frames read in the frame
// test. The ring radii step by 34. The phone picture (64 wide at 160, 148) is centred on the ring
// centre: 160 + 32 = 192 and 148 + 32 = 180. The QR code's bottom, 241 + 94 = 335, is where the
// hint starts, and its right edge, 534 + 94 = 628, is where the hint ends.
TEST_F(IdleTest, LandscapeLayout) {
  idle_.Start(640, 360);
  const IdleAnimation::Layout l = idle_.GetLayout();
  EXPECT_EQ(l.width, 640);
  EXPECT_EQ(l.height, 360);
  EXPECT_EQ(l.stride, 1920);
  EXPECT_EQ(l.inner, 25);
  EXPECT_EQ(l.outer, 128);
  EXPECT_FLOAT_EQ(idle_.RingRadius(0), 25);
  EXPECT_FLOAT_EQ(idle_.RingRadius(1), 59);
  EXPECT_FLOAT_EQ(idle_.RingRadius(2), 93);
  EXPECT_EQ(l.centerX, 192);
  EXPECT_EQ(l.centerY, 180);
  EXPECT_EQ(l.phone[0], 160);
  EXPECT_EQ(l.phone[1], 148);
  EXPECT_EQ(l.phone[2], 64);
  EXPECT_EQ(l.computer[0], 384);
  EXPECT_EQ(l.computer[1], 116);
  EXPECT_EQ(l.computer[2], 128);
  EXPECT_FLOAT_EQ(l.textPoints, 12);
  EXPECT_FLOAT_EQ(l.text[1], 276);
  EXPECT_FLOAT_EQ(l.text[3], 24);
  EXPECT_FLOAT_EQ(l.hintPoints, 8);
  EXPECT_EQ(l.qr[0], 534);
  EXPECT_EQ(l.qr[1], 241);
  EXPECT_EQ(l.qr[2], 94);
  EXPECT_FLOAT_EQ(l.hint[1], 335);
  EXPECT_FLOAT_EQ(l.hint[2], 628);
  EXPECT_FLOAT_EQ(l.hint[3], 20);
}

// Portrait swaps the landscape coordinates: the phone at {148, 160} is the landscape {160, 148}
// transposed, and the same holds for the computer and the centre. Without the QR code the text
// moves down from 332.8 to 544. Each pass builds its own instance without a host, so nothing is
// pushed, and stops and releases it before the next pass.
TEST_F(IdleTest, PortraitLayoutWithAndWithoutTheQrCode) {
  for (bool qr : {true, false}) {
    IdleAnimation idle;
    idle.SetShowQR(qr);
    idle.Init();
    idle.SetOwner(owner_);
    idle.Start(360, 640);
    const IdleAnimation::Layout l = idle.GetLayout();
    EXPECT_EQ(l.phone[0], 148);
    EXPECT_EQ(l.phone[1], 160);
    EXPECT_EQ(l.computer[0], 116);
    EXPECT_EQ(l.computer[1], 384);
    EXPECT_EQ(l.centerX, 180);
    EXPECT_EQ(l.centerY, 192);
    EXPECT_FLOAT_EQ(l.textPoints, 11);
    EXPECT_FLOAT_EQ(l.hintPoints, 8);
    EXPECT_NEAR(l.text[1], qr ? 332.8f : 544.0f, 0.01f);
    idle.Stop();
    idle.Release();
  }
}

// 1280 x 720 is scaled to width 720 and height 720 * 720 / 1280 = 405, keeping its aspect.
TEST_F(IdleTest, WideFramesAreCappedAt720AndASecondStartChangesNothing) {
  idle_.Start(1280, 720);
  EXPECT_EQ(idle_.GetLayout().width, 720);
  EXPECT_EQ(idle_.GetLayout().height, 405);
  idle_.Start(640, 360);  // the timer runs: not even the size changes
  EXPECT_EQ(idle_.GetLayout().width, 720);
  // Narrow landscape frames keep readable texts.
  IdleAnimation narrow;
  narrow.Init();
  narrow.SetOwner(owner_);
  narrow.Start(160, 90);
  // 160 x 90 would scale the texts too small to read, so the test requires at least 9 points for
  // the text and 6 for the hint.
  EXPECT_GE(narrow.GetLayout().textPoints, 9.0f);
  EXPECT_GE(narrow.GetLayout().hintPoints, 6.0f);
  narrow.Stop();
}

// Without a consumer the timer stays at the slow 3000 ms and ticks draw nothing.
TEST_F(IdleTest, TimersFollowTheConsumer) {
  idle_.Start(640, 360);
  EXPECT_TRUE(idle_.TimerRunning());
  EXPECT_EQ(idle_.TimerIntervalMs(), 3000);
  EXPECT_EQ(client_.idleFrames, 0) << "nobody watches: nothing drawn";
  idle_.Tick();
  EXPECT_EQ(client_.idleFrames, 0);

  // A tick that sees the consumer switches to 40 ms, sets the countdown to 5 and pushes a frame.
  // While the consumer stays, each tick pushes a frame and the countdown is reset to 5.
  client_.cameraInUse = true;
  idle_.Tick();
  EXPECT_EQ(idle_.TimerIntervalMs(), 40);
  EXPECT_EQ(idle_.Countdown(), 5);
  EXPECT_EQ(client_.idleFrames, 1);
  idle_.Tick();
  EXPECT_EQ(idle_.Countdown(), 5) << "the consumer stays: the countdown keeps its value";
  EXPECT_EQ(client_.idleFrames, 2);
  idle_.OnCameraStarted(640, 360);  // fast mode: nothing
  EXPECT_EQ(client_.idleFrames, 2);

  // Trace: the countdown 5 allows four more frames (2 + 4 = 6). The fifth tick pushes nothing,
  // returns to 3000 ms and leaves the countdown at 0.
  client_.cameraInUse = false;  // four more frames, then back to slow on the fifth tick
  for (int i = 0; i < 4; ++i) idle_.Tick();
  EXPECT_EQ(client_.idleFrames, 6);
  EXPECT_EQ(idle_.TimerIntervalMs(), 40);
  idle_.Tick();
  EXPECT_EQ(client_.idleFrames, 6);
  EXPECT_EQ(idle_.TimerIntervalMs(), 3000);
  EXPECT_EQ(idle_.Countdown(), 0);

  // In slow mode a camera start draws immediately instead of waiting up to 3000 ms for the next
  // tick.
  idle_.OnCameraStarted(640, 360);  // slow mode: a frame at once, then fast
  EXPECT_EQ(client_.idleFrames, 7);
  EXPECT_EQ(idle_.TimerIntervalMs(), 40);

  idle_.Stop();
  EXPECT_FALSE(idle_.TimerRunning());
  client_.cameraInUse = true;
  // After Stop, late ticks and camera starts must neither draw nor restart the timer.
  idle_.Tick();  // a tick that was queued before Stop
  idle_.OnCameraStarted(640, 360);
  EXPECT_EQ(client_.idleFrames, 7) << "stopped: nothing drawn";
  EXPECT_FALSE(idle_.TimerRunning()) << "stopped: no timer comes back";
}

// The window procedure reads the IdleAnimation from GWLP_USERDATA and passes every other message
// to DefWindowProcW, not to the STATIC class procedure.
TEST_F(IdleTest, TheTimerTicksOnTheOwnerWindow) {
  // The owner's timer id 1 drives Tick, as the main frame does.
  struct Ticker {
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_TIMER && w == IdleAnimation::kTimerId) {
        reinterpret_cast<IdleAnimation*>(GetWindowLongPtrW(h, GWLP_USERDATA))->Tick();
        return 0;
      }
      return DefWindowProcW(h, m, w, l);
    }
  };
  // The user data is stored before the procedure is swapped, so the first WM_TIMER already finds
  // the pointer.
  SetWindowLongPtrW(owner_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&idle_));
  SetWindowLongPtrW(owner_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Ticker::Proc));
  client_.cameraInUse = true;
  idle_.Start(640, 360);  // sees the consumer at once
  EXPECT_EQ(idle_.TimerIntervalMs(), 40);
  // Ten frames at 40 ms take about 400 ms; the 20 s limit leaves room for a slow machine.
  EXPECT_TRUE(PumpUntil([&] { return client_.idleFrames >= 10; }, 20000));
}

// With the consumer present, Start pushes a first frame at once. The frame is bottom-up 24-bit
// with a 1920-byte stride, so FromBottomUp24 turns it into a top-down picture.
TEST_F(IdleTest, FramesShowTheWaitingPictureAndTheQrCodeUntilTheFirstConnection) {
  client_.cameraInUse = true;
  idle_.Start(640, 360);
  ASSERT_EQ(client_.idleFrames, 1);
  ASSERT_EQ(client_.lastIdleWidth, 640);
  ASSERT_EQ(client_.lastIdleStride, 1920);
  Picture frame = FromBottomUp24(client_.lastIdleFrame.data(), 640, 360, 1920);
  frame.Save(L"idle_landscape");
  const IdleAnimation::Layout l = idle_.GetLayout();
  // Colour checks sample inside the layout's own rectangles, so they follow layout changes instead
  // of fixed pixels.
  EXPECT_GT(frame.Share({0, 0, 100, 60}, RGB(255, 255, 255), 2), 0.99) << "white background (top-left)";
  EXPECT_GT(frame.Share({l.phone[0] + 20, l.phone[1] + 16, l.phone[0] + 44, l.phone[1] + 50}, RGB(143, 208, 234)),
            0.8)
      << "the phone's screen";
  EXPECT_GT(frame.Share({l.computer[0] + 20, l.computer[1] + 30, l.computer[0] + 100, l.computer[1] + 70},
                        RGB(232, 244, 250)),
            0.8)
      << "the computer's screen";
  const RECT qr = {l.qr[0], l.qr[1], l.qr[0] + l.qr[2], l.qr[1] + l.qr[3]};
  // A QR code mixes dark and light modules, so a dark share between 25% and 75% rules out both an
  // empty area and a solid block.
  const double dark = frame.Share(qr, RGB(0, 0, 0), 60);
  EXPECT_GT(dark, 0.25) << "QR modules";
  EXPECT_LT(dark, 0.75);
  // The float layout values are truncated to whole pixels; in landscape this is rows 276 to 300.
  const RECT text = {0, static_cast<LONG>(l.text[1]), 640, static_cast<LONG>(l.text[1] + l.text[3])};
  EXPECT_TRUE(frame.Has(text, RGB(105, 105, 105), 40)) << "the waiting text";
  const RECT hint = {200, static_cast<LONG>(l.hint[1]), static_cast<LONG>(l.hint[2]),
                     static_cast<LONG>(l.hint[1] + l.hint[3])};
  EXPECT_TRUE(frame.Has(hint, RGB(105, 105, 105), 40)) << "the hint";
  // Rings fade out as they grow: the second ring (radius 59 once drawn) is
  // blue just outside the white centre disc.
  idle_.Tick();
  frame = FromBottomUp24(client_.lastIdleFrame.data(), 640, 360, 1920);
  // The sample lies 8 pixels beyond the inner radius on the centre row: 192 + 25 + 8 = 225.
  const COLORREF ring = frame.At(l.centerX + l.inner + 8, l.centerY);
  EXPECT_LT(GetRValue(ring), 200) << "ring pixel " << std::hex << ring;
  EXPECT_GT(GetBValue(ring), GetRValue(ring));

  // After SetShowQR(false) the next frame must show white where the QR code was, and no hint.
  idle_.SetShowQR(false);  // the first phone connection
  idle_.Tick();
  frame = FromBottomUp24(client_.lastIdleFrame.data(), 640, 360, 1920);
  EXPECT_GT(frame.Share(qr, RGB(255, 255, 255), 2), 0.99) << "no QR code after the first connection";
  EXPECT_FALSE(frame.Has(hint, RGB(105, 105, 105), 40));

  IdleAnimation portrait;
  RecordingClient client;
  RecordingHost host;
  host.client = &client;
  client.cameraInUse = true;
  portrait.SetHost(&host);
  portrait.SetOwner(owner_);
  portrait.Init();
  portrait.Start(360, 640);
  ASSERT_EQ(client.idleFrames, 1);
  // A portrait frame is 360 pixels wide, so its stride is 360 * 3 = 1080.
  FromBottomUp24(client.lastIdleFrame.data(), 360, 640, 1080).Save(L"idle_portrait");
  portrait.Stop();
}

// The camera start in slow mode still draws, so FramesDrawn grows even though there is no client
// to push the frames to.
TEST_F(IdleTest, WithoutAClientNothingIsPushed) {
  host_.client = nullptr;
  idle_.Start(640, 360);
  idle_.OnCameraStarted(640, 360);
  EXPECT_EQ(client_.idleFrames, 0);
  EXPECT_GT(idle_.FramesDrawn(), 0) << "drawn all the same";
}

// --- the view in a window ---------------------------------------------------------------------------

class ViewTest : public ::testing::Test {
protected:
  // The 1280 x 720 preview fills a 640 x 360 pane exactly. AdjustWindowRectEx grows the rectangle
  // so that the client area, not the outer window, is 640 x (360 + band). OffsetRect then moves
  // the outer window's corner to 40, 40.
  void SetUp() override {
    host_.client = &client_;
    preview_.videoWidth = 1280;
    preview_.videoHeight = 720;
    frame_ = std::make_unique<HostFrame>(host_, preview_);
    RECT rc = {0, 0, 640, 360 + GetToolBarHeight()};
    AdjustWindowRectEx(&rc, WS_OVERLAPPEDWINDOW, FALSE, 0);
    OffsetRect(&rc, 40 - rc.left, 40 - rc.top);
    ASSERT_TRUE(frame_->Create(nullptr, &rc, L"Tavro view test", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN));
    frame_->ShowWindow(SW_SHOW);
    SetForegroundWindow(*frame_);
    UpdateWindow(*frame_);
    // Lets creation, sizing and the first paint finish before the test body reads layout or
    // pixels.
    Pump(300);
  }
  void TearDown() override {
    // Releases Ctrl in case a failed assertion left it pressed, so later tests start without it.
    SetCtrl(false);
    frame_.reset();
  }

  CMainView& View() { return frame_->view; }
  CTavroToolBar& Bar() { return View().ToolBar(); }
  // The toolbar band's pixels on the screen, refreshed first.
  Picture Shot(const wchar_t* name) {
    RedrawWindow(*frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump(200);
    Picture p = CaptureWindow(View());
    p.Save(name);
    return p;
  }
  // MapWindowPoints treats the RECT as two POINTs and converts the child's screen rectangle into
  // the view's coordinates.
  RECT InView(int child) {
    RECT r;
    GetWindowRect(ChildWindow(child), &r);
    MapWindowPoints(nullptr, View(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  HWND ChildWindow(int child) {
    switch (child) {
      case CTavroToolBar::kStatusIcon: return Bar().StatusIcon();
      case CTavroToolBar::kStatusText: return Bar().StatusText();
      case CTavroToolBar::kAudioIcon: return Bar().AudioIcon();
      case CTavroToolBar::kSnapshot: return Bar().Button(CTavroToolBar::ID_SNAPSHOT);
      case CTavroToolBar::kRecord: return Bar().Button(CTavroToolBar::ID_RECORD);
      case CTavroToolBar::kStop: return Bar().Button(CTavroToolBar::ID_STOP);
      // kSettings, and any index not listed, maps to the Settings button.
      default: return Bar().Button(CTavroToolBar::ID_SETTINGS);
    }
  }
  // The key goes straight to the view with repeat count 1. Ctrl is released afterwards, so each
  // case starts without it.
  void Key(WPARAM vk, bool ctrl) {
    SetCtrl(ctrl);
    SendMessageW(View(), WM_KEYDOWN, vk, 1);
    SetCtrl(false);
  }

  RecordingClient client_;
  RecordingHost host_;
  CameraRender preview_;
  // Declared last, so it is destroyed before preview_ and host_, which the view holds by
  // reference.
  std::unique_ptr<HostFrame> frame_;
};

TEST_F(ViewTest, PaneAboveTheBandAndTheVideoRectangleFitted) {
  EXPECT_TRUE(g_strings.fontAdded);
  const int band = GetToolBarHeight();
  EXPECT_TRUE(Eq(View().PaneRect(), {0, 0, 640, 360})) << Str(View().PaneRect());
  EXPECT_TRUE(Eq(View().ToolBarRect(), {0, 360, 640, 360 + band}));
  EXPECT_TRUE(Eq(preview_.videoRect, {0, 0, 640, 360})) << Str(preview_.videoRect);

  // A portrait phone: the picture between black bars.
  preview_.videoWidth = 480;
  preview_.videoHeight = 640;
  // The 700 x 500 outer window leaves a wider pane, so FitVideoRect pillarboxes the portrait
  // picture: its left edge moves right and its top stays at 0.
  SetWindowPos(*frame_, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(View().Pane(), &client);
  RECT expected = client;
  FitVideoRect(480, 640, expected);
  EXPECT_TRUE(Eq(preview_.videoRect, expected)) << Str(preview_.videoRect);
  EXPECT_GT(expected.left, 0);
  EXPECT_EQ(expected.top, 0);

  const Picture shot = Shot(L"view_pane_black");
  EXPECT_GT(shot.Share({0, 0, client.right, client.bottom}, RGB(0, 0, 0), 4), 0.99) << "the pane is black";
  EXPECT_GT(shot.Share({0, client.bottom + 2, 40, client.bottom + band - 2}, RGB(255, 255, 255), 4), 0.99)
      << "the band is white";
}

// The sizes are sent as WM_SIZE to the view, so the frame itself keeps its size. Each one must
// leave the video rectangle and the pane window intact.
TEST_F(ViewTest, SizesBelowTheMinimumKeepTheLastVideoRectangle) {
  const RECT before = preview_.videoRect;
  // Down to nothing and to less than the band: nothing breaks, the video
  // rectangle stays where it was.
  for (SIZE s : {SIZE{0, 0}, SIZE{640, 0}, SIZE{0, 300}, SIZE{100, 20}, SIZE{1, 1}}) {
    SendMessageW(View(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(s.cx, s.cy));
    Pump(50);
    EXPECT_TRUE(Eq(preview_.videoRect, before)) << s.cx << "x" << s.cy << ": " << Str(preview_.videoRect);
    EXPECT_TRUE(IsWindow(View().Pane()));
  }
  // The band alone when the window is no higher than it: the pane gets no
  // height and its video rectangle stays.
  MoveWindow(View(), 0, 0, 300, GetToolBarHeight() / 2, TRUE);
  Pump(50);
  EXPECT_TRUE(Eq(preview_.videoRect, before)) << Str(preview_.videoRect);
  // And back.
  RECT rc;
  GetClientRect(*frame_, &rc);
  // Restores the view to the frame's full client area; the video rectangle is expected to be
  // unchanged from the start.
  MoveWindow(View(), 0, 0, rc.right, rc.bottom, TRUE);
  EXPECT_TRUE(Eq(preview_.videoRect, before));
}

TEST_F(ViewTest, ToolbarStatesOnScreen) {
  // A disabled button is drawn embossed in COLOR_BTNSHADOW instead of the button text colour,
  // which is what the checks on Record tell apart.
  Bar().SetConnected(nullptr, false);  // as the hub does at start
  Picture shot = Shot(L"toolbar_not_connected");
  const COLORREF grey = CTavroToolBar::kGrey;
  const COLORREF buttonText = CTavroToolBar::kButtonText;
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kStatusIcon), grey, 10)) << "phone glyph";
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kStatusText), CTavroText::kTextColor, 30)) << "status text";
  EXPECT_STREQ(Bar().StatusText().Text(), L"No phone connected");
  EXPECT_FALSE(IsWindowVisible(Bar().AudioIcon()));
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kSnapshot), buttonText, 10)) << "Snapshot enabled";
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kSettings), buttonText, 10)) << "Settings enabled";
  EXPECT_FALSE(IsWindowEnabled(Bar().Button(CTavroToolBar::ID_RECORD)));
  EXPECT_FALSE(shot.Has(InView(CTavroToolBar::kRecord), buttonText, 10)) << "Record disabled: embossed";
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kRecord), GetSysColor(COLOR_BTNSHADOW), 10));
  // The buttons show the band's white around their glyphs.
  const RECT snap = InView(CTavroToolBar::kSnapshot);
  // The leftmost 6 pixel columns of Snapshot must be white, so the button shows the band's
  // background rather than a face of its own.
  EXPECT_GT(shot.Share({snap.left, snap.top, snap.left + 6, snap.bottom}, RGB(255, 255, 255), 2), 0.99);

  host_.phoneName = L"Pixel 7";
  Bar().SetConnected(L"Pixel 7", false);
  shot = Shot(L"toolbar_connected");
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kStatusIcon), CTavroToolBar::kBlue, 10)) << "Wi-Fi glyph";
  EXPECT_TRUE(IsWindowVisible(Bar().AudioIcon()));
  EXPECT_EQ(Bar().AudioIcon().Glyph(), glyph::kMicrophone);
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kAudioIcon), grey, 10)) << "microphone glyph";
  EXPECT_STREQ(Bar().StatusText().Text(), L"Pixel 7 connected");
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kRecord), buttonText, 10)) << "Record enabled";
  RECT text;
  GetWindowRect(Bar().StatusText(), &text);
  MapWindowPoints(nullptr, Bar(), reinterpret_cast<POINT*>(&text), 2);
  // 55 is the layout's 45 at 96 DPI plus the 10-pixel shift.
  EXPECT_EQ(text.left, 55) << "connected: the text moves 10 pixels right";

  // Recording: Stop (red) in Record's place, disabled until the first tick,
  // then the elapsed time.
  Bar().OnRecord();
  EXPECT_EQ(host_.startRecord, 1);
  EXPECT_FALSE(IsWindowVisible(Bar().Button(CTavroToolBar::ID_RECORD)));
  EXPECT_TRUE(IsWindowVisible(Bar().Button(CTavroToolBar::ID_STOP)));
  EXPECT_FALSE(IsWindowEnabled(Bar().Button(CTavroToolBar::ID_STOP)));
  EXPECT_STREQ(Bar().StatusText().Text(), L"Pixel 7 connected") << "until the first tick";
  // The text must read 0:00:01 after Stop becomes enabled; the long waits leave room for a slow
  // timer.
  ASSERT_TRUE(PumpUntil([&] { return IsWindowEnabled(Bar().Button(CTavroToolBar::ID_STOP)) != FALSE; }, 10000));
  ASSERT_TRUE(PumpUntil([&] { return std::wstring(Bar().StatusText().Text()) == L"0:00:01"; }, 15000))
      << "elapsed time, wide bounds";
  shot = Shot(L"toolbar_recording");
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kStop), CTavroToolBar::kStopRed, 10)) << "red Stop";
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kStatusText), CTavroText::kTextColor, 30)) << "elapsed time drawn";

  // Disconnecting during a recording: Record (disabled) and the
  // not-connected text come back.
  host_.phoneName.clear();
  host_.recording = false;
  Bar().SetConnected(nullptr, false);
  EXPECT_FALSE(Bar().IsRecordTimerRunning());
  EXPECT_TRUE(IsWindowVisible(Bar().Button(CTavroToolBar::ID_RECORD)));
  EXPECT_FALSE(IsWindowEnabled(Bar().Button(CTavroToolBar::ID_RECORD)));
  EXPECT_FALSE(IsWindowVisible(Bar().Button(CTavroToolBar::ID_STOP)));
  EXPECT_STREQ(Bar().StatusText().Text(), L"No phone connected");
}

// After a language change the status text shows the new language's text in
// the face that language names (a Japanese text in the English face would
// draw as missing-glyph boxes on a system without font links), and answers
// WM_GETTEXT with what it shows.
TEST_F(ViewTest, ALanguageChangeRelabelsTheToolbarInTheLanguagesFace) {
  Bar().SetConnected(nullptr, false);
  // Reads the face name of the font the status text really uses, through WM_GETFONT.
  const auto face = [&] {
    LOGFONTW lf = {};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Bar().StatusText(), WM_GETFONT, 0, 0)), sizeof lf, &lf);
    return std::wstring(lf.lfFaceName);
  };
  const auto shown = [&] {
    wchar_t text[256] = L"";
    SendMessageW(Bar().StatusText(), WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
    return std::wstring(text);
  };
  EXPECT_EQ(face(), XMLStrings::GetInstance().GetFont(L"MainUIFont"));
  EXPECT_EQ(shown(), L"No phone connected");

  // XMLStrings is one shared instance, so the test switches back to English at the end; other
  // tests compare English texts.
  ASSERT_TRUE(XMLStrings::GetInstance().Load(DistPath(L"resource/strings.xml"), "ja"));
  Bar().ReloadTexts();
  EXPECT_EQ(shown(), GetLocalString(L"CameraNotConnected"));
  EXPECT_NE(shown(), L"No phone connected");
  EXPECT_EQ(face(), XMLStrings::GetInstance().GetFont(L"MainUIFont"));
  EXPECT_EQ(face(), L"Yu Gothic UI");
  Shot(L"toolbar_japanese");

  ASSERT_TRUE(XMLStrings::GetInstance().Load(DistPath(L"resource/strings.xml"), "en"));
  Bar().ReloadTexts();
  EXPECT_EQ(shown(), L"No phone connected");
  EXPECT_EQ(face(), XMLStrings::GetInstance().GetFont(L"MainUIFont"));
}

TEST_F(ViewTest, ButtonsHoverPressAndRefuse) {
  host_.phoneName = L"Pixel 7";
  Bar().SetConnected(L"Pixel 7", false);
  CButtonST& snap = Bar().Button(CTavroToolBar::ID_SNAPSHOT);
  // Slot 5 is refused with kBadSlot, and the text colour set up by the toolbar stays as it was.
  EXPECT_EQ(snap.SetStateColor(5, RGB(1, 2, 3), true), CButtonST::kBadSlot);
  EXPECT_EQ(snap.StateColor(CButtonST::kTextOut), CTavroToolBar::kButtonText);

  // The mouse over the button: hover colour; pressed: the pressed colour.
  RECT r;
  GetWindowRect(snap, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  SendMessageW(snap, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  Pump(100);
  EXPECT_TRUE(snap.IsHover());
  Picture shot = Shot(L"button_hover");
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kSnapshot), CTavroToolBar::kButtonHover, 10));
  // BM_SETSTATE TRUE shows the pressed look (blue) without a click; FALSE undoes it.
  SendMessageW(snap, BM_SETSTATE, TRUE, 0);
  shot = Shot(L"button_pressed");
  EXPECT_TRUE(shot.Has(InView(CTavroToolBar::kSnapshot), CTavroToolBar::kBlue, 10));
  SendMessageW(snap, BM_SETSTATE, FALSE, 0);
  ReleaseCapture();

  // A click is the toolbar's snapshot; a double click two of them.
  SendMessageW(snap, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  SendMessageW(snap, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(host_.snapshots, 1);
  // Down, up, double click, up: the double click also counts as a click, so the snapshots rise
  // from 1 to 3.
  SendMessageW(snap, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  SendMessageW(snap, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  SendMessageW(snap, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
  SendMessageW(snap, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(host_.snapshots, 3);

  // The settings button opens the tray menu.
  SendMessageW(Bar(), WM_COMMAND, MAKEWPARAM(CTavroToolBar::ID_SETTINGS, BN_CLICKED),
               reinterpret_cast<LPARAM>(static_cast<HWND>(Bar().Button(CTavroToolBar::ID_SETTINGS))));
  EXPECT_EQ(host_.menus, 1);

  // The hub refuses to record: nothing changes.
  host_.refuseRecord = true;
  // With refuseRecord set, Record stays visible and no record timer starts.
  Bar().OnRecord();
  EXPECT_TRUE(IsWindowVisible(Bar().Button(CTavroToolBar::ID_RECORD)));
  EXPECT_FALSE(Bar().IsRecordTimerRunning());
}

TEST_F(ViewTest, CtrlKeysReachThePhoneAndTheToolbar) {
  host_.phoneName = L"Pixel 7";
  Bar().SetConnected(L"Pixel 7", false);
  struct Case {
    WPARAM vk;
    bool ctrl;
    int zoomIn, zoomOut;
  } const cases[] = {
      {VK_OEM_PLUS, true, 1, 0}, {VK_ADD, true, 1, 0},      {VK_OEM_MINUS, true, 0, 1},
      {VK_SUBTRACT, true, 0, 1}, {VK_OEM_PLUS, false, 0, 0}, {'Z', true, 0, 0},
  };
  // Each case compares counts taken just before its key, so one case cannot hide another's
  // miscount.
  for (const Case& c : cases) {
    const int in = client_.zoomIn, out = client_.zoomOut;
    Key(c.vk, c.ctrl);
    EXPECT_EQ(client_.zoomIn - in, c.zoomIn) << "key " << c.vk << " ctrl " << c.ctrl;
    EXPECT_EQ(client_.zoomOut - out, c.zoomOut) << "key " << c.vk << " ctrl " << c.ctrl;
  }
  Key('T', true);
  EXPECT_EQ(host_.snapshots, 1);
  Key('T', false);
  EXPECT_EQ(host_.snapshots, 1);
  Key('R', false);
  EXPECT_EQ(host_.startRecord, 0) << "R without Ctrl does nothing";
  // Ctrl+R twice at once: the second press stops, although Stop is still
  // disabled (the keys follow the hub's state).
  Key('R', true);
  EXPECT_TRUE(host_.recording);
  EXPECT_FALSE(IsWindowEnabled(Bar().Button(CTavroToolBar::ID_STOP)));
  Key('R', true);
  EXPECT_FALSE(host_.recording);
  EXPECT_EQ(host_.stopRecord, 1);
  EXPECT_FALSE(Bar().IsRecordTimerRunning());
}

TEST_F(ViewTest, ClicksAndTheWheelOnThePreview) {
  // A 480 x 640 picture in a 640 x 360 pane: {185, 0, 455, 360}.
  preview_.videoWidth = 480;
  // The pane is resized directly so that the video rectangle is fitted again for the portrait
  // picture.
  preview_.videoHeight = 640;
  SendMessageW(View().Pane(), WM_SIZE, 0, MAKELPARAM(640, 360));
  ASSERT_TRUE(Eq(preview_.videoRect, {185, 0, 455, 360})) << Str(preview_.videoRect);
  auto clickAt = [&](int x, int y, UINT msg) {
    POINT pt = {x, y};
    ClientToScreen(View().Pane(), &pt);
    SetCursorPos(pt.x, pt.y);
    SendMessageW(View().Pane(), msg, MK_LBUTTON, MAKELPARAM(x, y));
  };
  // The picture's corners map to 0 and 1: x is (x - 185) / 270 and y is y / 360. For the click at
  // 320, 90 this gives 135 / 270 = 0.5 and 90 / 360 = 0.25.
  clickAt(185, 0, WM_LBUTTONDOWN);
  EXPECT_EQ(client_.focus, 1);
  EXPECT_FLOAT_EQ(client_.focusX, 0.0f);
  EXPECT_FLOAT_EQ(client_.focusY, 0.0f);
  clickAt(455, 360, WM_LBUTTONDOWN);  // the far edges are inside
  EXPECT_EQ(client_.focus, 2);
  EXPECT_FLOAT_EQ(client_.focusX, 1.0f);
  EXPECT_FLOAT_EQ(client_.focusY, 1.0f);
  clickAt(320, 90, WM_LBUTTONDOWN);
  EXPECT_NEAR(client_.focusX, 0.5f, 0.001f);
  EXPECT_NEAR(client_.focusY, 0.25f, 0.001f);
  // The third focus comes from the click at 320, 90. A click on a bar adds none, so the count
  // stays at 3.
  clickAt(100, 180, WM_LBUTTONDOWN);  // a black bar
  EXPECT_EQ(client_.focus, 3);

  // A double click on a bar fits the window to the picture, unless maximised.
  clickAt(100, 180, WM_LBUTTONDBLCLK);
  EXPECT_EQ(host_.fits, 1);
  frame_->ShowWindow(SW_MAXIMIZE);
  Pump(200);
  // When maximised, a double click on a bar leaves the fit count at 1.
  clickAt(20, 20, WM_LBUTTONDBLCLK);
  EXPECT_EQ(host_.fits, 1);

  // One zoom step per wheel message, whatever its delta.
  for (short delta : {short(120), short(30), short(-15), short(0), short(-240)})
    SendMessageW(View().Pane(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
  // Deltas 120 and 30 zoom in and -15 and -240 zoom out, one step per message. A zero delta zooms
  // neither way, which gives 2 and 2. The cast to WORD keeps the bits of a negative delta.
  EXPECT_EQ(client_.zoomIn, 2);
  EXPECT_EQ(client_.zoomOut, 2);
}

}  // namespace
