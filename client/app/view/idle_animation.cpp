/*
 * Draws the idle picture with GDI+ into a bitmap kept between frames, copies it bottom-up into
 * pixels_ and pushes it to the client. It also drives the slow and fast timers that decide when to
 * draw. Start, OnCameraStarted and Tick share countdown_ and timer_: countdown_ 0 means slow
 * polling, and a nonzero value counts the fast ticks left once the camera consumer is gone.
 * SetFrameSize computes the whole layout (fonts, ring radii, picture, text and QR boxes) from the
 * frame size. DrawFrame only reads that layout, apart from advancing the ring radii.
 */
#include "client/app/view/idle_animation.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "client/app/view/png_resource.h"
#include "client/app/view/view_host.h"
#include "client/app/strings/xml_strings.h"
#include "client/link/kestra_client.h"

using namespace Gdiplus;

namespace {

// kRingColor only seeds the brush; DrawFrame resets the colour for each ring with its own alpha.
constexpr ARGB kRingColor = 0x5A5CB5D9;
constexpr ARGB kTextColor = 0xFF696969;

// A face the system lacks falls back to the generic sans-serif family; on
// a system that has neither (Wine without its own fonts), to the face that
// GDI maps the name to.
std::unique_ptr<Font> MakeFont(const wchar_t* face, float points) {
  const wchar_t* name = face ? face : L"";
  std::unique_ptr<Font> font;
  FontFamily family(name);
  // Each step checks GetLastStatus, because GDI+ reports a missing family or a failed font there
  // rather than through a null object.
  if (family.GetLastStatus() == Ok) {
    font = std::make_unique<Font>(&family, points, FontStyleRegular, UnitPoint);
    if (font->GetLastStatus() == Ok) return font;
  }
  const FontFamily* generic = FontFamily::GenericSansSerif();
  if (generic && generic->GetLastStatus() == Ok) {
    font = std::make_unique<Font>(generic, points, FontStyleRegular, UnitPoint);
    if (font->GetLastStatus() == Ok) return font;
  }
  LOGFONTW lf = {};
  lf.lfHeight = -static_cast<LONG>(lroundf(points * 96.0f / 72.0f));  // pixels of the 96-DPI frame
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  // At most LF_FACESIZE-1 characters are copied; the zeroed LOGFONTW supplies the terminator.
  wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
  HDC dc = GetDC(nullptr);
  font = std::make_unique<Font>(dc, &lf);
  ReleaseDC(nullptr, dc);
  if (font->GetLastStatus() != Ok) font.reset();  // no text then, the pictures still
  return font;
}

}  // namespace

IdleAnimation& IdleAnimation::GetInstance() {
  // A function-local static: built on first use and destroyed at process exit.
  static IdleAnimation instance;
  return instance;
}

IdleAnimation::IdleAnimation() = default;

IdleAnimation::~IdleAnimation() = default;

void IdleAnimation::Init() {
  hintText_ = GetLocalString(L"ScanApp");
  mainText_ = GetLocalString(L"WaitForConnection");
  // Brushes and fonts are made only here and in MakeFonts. DrawFrame skips any text or rings whose
  // object is missing.
  ringBrush_ = std::make_unique<SolidBrush>(Color(kRingColor));
  textBrush_ = std::make_unique<SolidBrush>(Color(kTextColor));
  phone_.reset(LoadPngResource(L"IDB_IMAGE_PHONE"));
  computer_.reset(LoadPngResource(L"IDB_IMAGE_COMPUTER"));
  qr_.reset(LoadPngResource(L"IDB_IMAGE_QRCODE"));
  // These sizes hold until the first SetFrameSize recomputes them from the frame width.
  textPoints_ = 12;
  hintPoints_ = 9;
  textFont_ = MakeFont(XMLStrings::GetInstance().GetFont(L"VideoTextFont"), textPoints_);
  hintFont_ = MakeFont(XMLStrings::GetInstance().GetFont(L"VideoSubTextFont"), hintPoints_);
  // Zeroed so that GetLayout reports empty picture boxes before the first frame size.
  std::fill(std::begin(phoneRect_), std::end(phoneRect_), 0);
  std::fill(std::begin(computerRect_), std::end(computerRect_), 0);
}

void IdleAnimation::Release() {
  phone_.reset();
  computer_.reset();
  qr_.reset();
  ringBrush_.reset();
  textBrush_.reset();
  textFont_.reset();
  hintFont_.reset();
  // Frames need the fonts and brushes: the frame bitmap goes too, so that
  // the next start builds it (and the layout) again.
  frame_.reset();
  // Zeroed so that GetLayout and ReloadTexts see no frame size until the next Start.
  width_ = height_ = 0;
}

IKestraClient* IdleAnimation::Client() const { return client_; }

void IdleAnimation::CapSize(int& width, int& height) {
  if (width > kMaxWidth) {
    // Height scales by the same ratio, with integer truncation: 1280x720 becomes 720x405.
    height = static_cast<int>(static_cast<unsigned>(height) * kMaxWidth / static_cast<unsigned>(width));
    width = kMaxWidth;
  }
}

void IdleAnimation::StartTimer(int intervalMs) {
  // Any running timer is killed first, so at most one timer exists. When SetTimer fails, timer_
  // and interval_ both stay 0.
  KillTheTimer();
  if (!owner_) return;
  timer_ = SetTimer(owner_, kTimerId, static_cast<UINT>(intervalMs), nullptr);
  interval_ = timer_ ? intervalMs : 0;
}

void IdleAnimation::KillTheTimer() {
  // exchange clears timer_ before KillTimer, so a second call, or a later Start, sees no timer.
  const UINT_PTR timer = timer_.exchange(0);
  if (timer && owner_) KillTimer(owner_, timer);
  interval_ = 0;
}

void IdleAnimation::Start(int width, int height) {
  // The client is fetched again on every call, even when a timer already runs and nothing else
  // happens.
  client_ = host_ ? host_->Client() : nullptr;
  if (timer_) return;
  // stopped_ is cleared before the first Tick so that tick is not skipped; countdown_ 0 selects
  // slow mode.
  stopped_ = false;
  CapSize(width, height);
  SetFrameSize(width, height);
  countdown_ = 0;
  StartTimer(kIdleIntervalMs);
  // The immediate Tick draws at once if a consumer already uses the camera, instead of waiting the
  // first 3000 ms.
  Tick();
}

void IdleAnimation::Stop() {
  stopped_ = true;
  KillTheTimer();
  countdown_ = 0;
}

void IdleAnimation::OnCameraStarted(int width, int height) {
  // This acts only in slow mode: no timer means stopped, and a nonzero countdown means already
  // fast. The size may differ from Start's, so the layout is rebuilt before the first frame.
  if (!timer_ || countdown_ != 0) return;
  KillTheTimer();
  CapSize(width, height);
  SetFrameSize(width, height);
  DrawFrame();
  StartTimer(kFrameIntervalMs);
  // With countdown 5, the ticks after the consumer goes count 5 to 2 and draw four more frames;
  // the tick at 1 returns to 3000 ms.
  countdown_ = kCountdownStart;
}

void IdleAnimation::Tick() {
  // A tick already queued when Stop ran: no timer comes back.
  if (stopped_) return;
  IKestraClient* client = Client();
  // A consumer seen in slow mode switches to the fast timer; in fast mode each tick just draws.
  if (client && client->IsCameraInUse()) {
    if (countdown_ == 0) {
      StartTimer(kFrameIntervalMs);
      countdown_ = kCountdownStart;
    }
    DrawFrame();
    return;
  }
  if (countdown_ > 1) {
    --countdown_;
    DrawFrame();
  } else if (countdown_ == 1) {
    StartTimer(kIdleIntervalMs);
    countdown_ = 0;
  }
}

void IdleAnimation::ReloadTexts() {
  hintText_ = GetLocalString(L"ScanApp");
  mainText_ = GetLocalString(L"WaitForConnection");
  // The point sizes depend on the frame size, so the fonts are rebuilt for the current one; the
  // boxes keep the sizes from the last SetFrameSize.
  MakeFonts(width_, height_);
}

void IdleAnimation::MakeFonts(int w, int h) {
  // Portrait frames use fixed sizes, while landscape sizes grow linearly with width: 320 px gives
  // 9 and 6 points, 640 gives 12 and 8, and 720 gives 12.75 and 8.5.
  if (h > w) {
    textPoints_ = 11;
    hintPoints_ = 8;
  } else {
    const float W = static_cast<float>(w);
    textPoints_ = (W - 320.0f) * 3.0f / 320.0f + 9.0f;
    hintPoints_ = (W - 320.0f) * 2.0f / 320.0f + 6.0f;
    // Below 320 pixels the formula shrinks the texts to nothing: keep them
    // readable at the smallest size it gives for 320.
    textPoints_ = std::max(textPoints_, 9.0f);
    hintPoints_ = std::max(hintPoints_, 6.0f);
  }
  textFont_ = MakeFont(XMLStrings::GetInstance().GetFont(L"VideoTextFont"), textPoints_);
  hintFont_ = MakeFont(XMLStrings::GetInstance().GetFont(L"VideoSubTextFont"), hintPoints_);
}

void IdleAnimation::SetFrameSize(int w, int h) {
  MakeFonts(w, h);
  // The fonts are always rebuilt, but the bitmap and layout are kept when the size is unchanged
  // and a frame exists.
  if (w == width_ && h == height_ && frame_) return;
  frame_.reset();
  width_ = w;
  height_ = h;
  // Rows of 24-bit pixels are padded to a multiple of 4 bytes, as in a DIB: width 405 gives 1215
  // bytes, rounded up to 1216.
  stride_ = ((w * 24 + 31) / 32) * 4;
  if (w > 0 && h > 0) {
    pixels_.assign(static_cast<size_t>(stride_) * static_cast<size_t>(h), 0);
    frame_ = std::make_unique<Bitmap>(w, h, PixelFormat24bppRGB);
    // A failed bitmap leaves frame_ null, and DrawFrame then does nothing.
    if (frame_->GetLastStatus() != Ok) frame_.reset();
  }
  const float W = static_cast<float>(w), H = static_cast<float>(h);

  // outer_ is a fifth of the longer side and inner_ a fifth of outer_, and the rings start evenly
  // spaced. At 720x405: outer 144, inner 28, step 38, rings 28, 66 and 104.
  outer_ = static_cast<int>(static_cast<float>(std::max(w, h)) * 0.2f);
  inner_ = static_cast<int>(static_cast<float>(outer_) * 0.2f);
  const int step = (outer_ - inner_) / 3;
  rings_[0] = static_cast<float>(inner_);
  rings_[1] = static_cast<float>(inner_ + step);
  rings_[2] = static_cast<float>(inner_ + 2 * step);

  // Picture sizes scale with the longer side against 640: at 720, s is 1.125, the phone is 72 px
  // and the computer 144 px.
  const float s = std::max(W, H) / 640.0f;
  const int p = static_cast<int>(roundf(s * 64.0f));
  const int c = static_cast<int>(roundf(static_cast<float>(p) * 2.0f));

  if (showQR_) {
    // The hint box is 2.5 hint points tall and ends 5 pixels above the bottom; the QR square sits
    // right above it, m pixels in from the right edge.
    const float m = roundf(s * 12.0f);
    const float hs = hintPoints_;
    hintRect_[0] = 0;
    hintRect_[1] = H - 2.5f * hs - 5.0f;
    hintRect_[2] = W - m;
    hintRect_[3] = 2.5f * hs;
    const int q = static_cast<int>(roundf(s * 94.0f));
    qrRect_[0] = w - q - static_cast<int>(m);
    qrRect_[1] = static_cast<int>(static_cast<float>(h - q) - 2.5f * hs - 5.0f);
    qrRect_[2] = q;
    qrRect_[3] = q;
  }
  const float ts = textPoints_;
  textRect_[0] = 0;
  textRect_[2] = W;
  textRect_[3] = 2.0f * ts;

  // Portrait stacks the phone at 30% and the computer at 70% of the height; landscape places them
  // at 30% and 70% of the width. The rings centre on the phone.
  if (h > w) {
    phoneRect_[0] = static_cast<int>(roundf(W * 0.5f - static_cast<float>(p) * 0.5f));
    phoneRect_[1] = static_cast<int>(roundf(H * 0.3f - static_cast<float>(p) * 0.5f));
    computerRect_[0] = static_cast<int>(roundf(W * 0.5f - static_cast<float>(c) * 0.5f));
    computerRect_[1] = static_cast<int>(roundf(H * 0.7f - static_cast<float>(c) * 0.5f));
    centerX_ = static_cast<int>(W * 0.5f);
    centerY_ = static_cast<int>(H * 0.3f);
    // In portrait the text moves up to 52% of the height when the QR code takes the bottom, and
    // sits at 85% otherwise.
    textRect_[1] = showQR_ ? H * 0.52f : H * 0.85f;
  } else {
    phoneRect_[0] = static_cast<int>(roundf(W * 0.3f - static_cast<float>(p) * 0.5f));
    phoneRect_[1] = static_cast<int>(roundf(H * 0.5f - static_cast<float>(p) * 0.5f));
    computerRect_[0] = static_cast<int>(roundf(W * 0.7f - static_cast<float>(c) * 0.5f));
    computerRect_[1] = static_cast<int>(roundf(H * 0.5f - static_cast<float>(c) * 0.5f));
    centerX_ = static_cast<int>(W * 0.3f);
    centerY_ = static_cast<int>(H * 0.5f);
    textRect_[1] = H * 0.8f - ts;
  }
  phoneRect_[2] = phoneRect_[3] = p;
  computerRect_[2] = computerRect_[3] = c;
}

void IdleAnimation::DrawFrame() {
  // Nothing is drawn after Stop or before a frame bitmap exists.
  if (stopped_ || !frame_) return;
  const float inner = static_cast<float>(inner_), span = static_cast<float>(outer_ - inner_);
  if (span > 0) {
    // Wraps each radius back into the span, so a ring that grew past outer_ restarts near the
    // centre: with inner 28 and span 116, radius 150 becomes 28 + 6 = 34.
    for (float& r : rings_) r = inner + std::fmod(r - inner, span);
  }

  {
    Graphics g(frame_.get());
    const InterpolationMode interpolation = g.GetInterpolationMode();
    const SmoothingMode smoothing = g.GetSmoothingMode();
    g.SetSmoothingMode(SmoothingModeHighQuality);
    // Each frame starts from white, so nothing from the previous frame remains.
    g.Clear(Color(0xFFFFFFFF));

    StringFormat centred;
    centred.SetAlignment(StringAlignmentCenter);
    centred.SetLineAlignment(StringAlignmentCenter);
    if (textFont_ && textBrush_) {
      const RectF box(textRect_[0], textRect_[1], textRect_[2], textRect_[3]);
      g.DrawString(mainText_.c_str(), -1, textFont_.get(), box, &centred, textBrush_.get());
    }

    if (ringBrush_ && span > 0) {
      for (int i = 2; i >= 0; --i) {
        const float r = rings_[i];
        if (r <= inner) continue;
        // Alpha falls linearly from 255 at inner to 0 at outer, so rings fade as they grow: r 66
        // with inner 28 and span 116 gives alpha 171.
        const BYTE alpha = static_cast<BYTE>(static_cast<int>((1.0f - (r - inner) / span) * 255.0f) & 0xFF);
        ringBrush_->SetColor(Color(alpha, 92, 181, 217));
        const int ir = static_cast<int>(r);
        g.FillEllipse(ringBrush_.get(), centerX_ - ir, centerY_ - ir, 2 * ir, 2 * ir);
      }
    }
    SolidBrush white(Color(0xFFFFFFFF));
    // The white disc covers the rings' inner area under the phone picture.
    g.FillEllipse(&white, centerX_ - inner_, centerY_ - inner_, 2 * inner_, 2 * inner_);

    g.SetInterpolationMode(InterpolationModeHighQuality);
    if (phone_) g.DrawImage(phone_.get(), phoneRect_[0], phoneRect_[1], phoneRect_[2], phoneRect_[3]);
    if (computer_)
      g.DrawImage(computer_.get(), computerRect_[0], computerRect_[1], computerRect_[2], computerRect_[3]);
    if (showQR_) {
      if (qr_) g.DrawImage(qr_.get(), qrRect_[0], qrRect_[1], qrRect_[2], qrRect_[3]);
      if (hintFont_ && textBrush_) {
        StringFormat right;
        right.SetAlignment(StringAlignmentFar);
        right.SetLineAlignment(StringAlignmentCenter);
        const RectF box(hintRect_[0], hintRect_[1], hintRect_[2], hintRect_[3]);
        g.DrawString(hintText_.c_str(), -1, hintFont_.get(), box, &right, textBrush_.get());
      }
    }
    g.SetInterpolationMode(interpolation);
    g.SetSmoothingMode(smoothing);
  }

  // Bottom-up rows for the camera: bitmap row i is buffer row h - 1 - i.
  BitmapData data = {};
  Rect all(0, 0, width_, height_);
  if (frame_->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data) == Ok) {
    // Each copy is limited to stride_ bytes per row. Stepping Scan0 by Stride walks the bitmap's
    // rows top to bottom whatever the sign of the stride.
    const size_t row = static_cast<size_t>(std::min(stride_, std::abs(data.Stride)));
    for (int i = 0; i < height_; ++i) {
      const BYTE* src = static_cast<const BYTE*>(data.Scan0) + static_cast<ptrdiff_t>(i) * data.Stride;
      memcpy(pixels_.data() + static_cast<size_t>(height_ - 1 - i) * static_cast<size_t>(stride_), src, row);
    }
    frame_->UnlockBits(&data);
    ++framesDrawn_;
    // framesDrawn_ counts only frames that were copied out; the push also needs the client that
    // Start fetched.
    if (IKestraClient* client = Client()) client->PushIdleFrame(pixels_.data(), width_, height_, stride_);
  }

  // Each frame grows every ring by 1.25% of outer_, so a ring crosses the span (0.8 of outer_) in
  // 64 frames, about 2.6 s at 40 ms.
  for (float& r : rings_) r += static_cast<float>(outer_) * 0.0125f;
}

IdleAnimation::TextExtent IdleAnimation::MeasureText(Text which) const {
  TextExtent extent;
  // The text is measured on one line, without wrapping, in a very large box and compared with its
  // layout box; with no font or frame all four values stay zero.
  const Font* font = which == Text::Main ? textFont_.get() : hintFont_.get();
  const float* box = which == Text::Main ? textRect_ : hintRect_;
  const std::wstring& text = TextOf(which);
  if (!font || !frame_) return extent;
  extent.boxWidth = box[2];
  extent.boxHeight = box[3];
  Graphics g(frame_.get());
  StringFormat oneLine(StringFormatFlagsNoWrap);
  RectF bound;
  if (g.MeasureString(text.c_str(), static_cast<INT>(text.size()), font, RectF(0, 0, 1e6f, 1e6f), &oneLine,
                      &bound) == Ok) {
    extent.width = bound.Width;
    extent.height = bound.Height;
  }
  return extent;
}

IdleAnimation::Layout IdleAnimation::GetLayout() const {
  Layout l;
  l.width = width_;
  l.height = height_;
  l.stride = stride_;
  l.centerX = centerX_;
  l.centerY = centerY_;
  l.inner = inner_;
  l.outer = outer_;
  l.textPoints = textPoints_;
  l.hintPoints = hintPoints_;
  std::copy(std::begin(phoneRect_), std::end(phoneRect_), l.phone);
  std::copy(std::begin(computerRect_), std::end(computerRect_), l.computer);
  std::copy(std::begin(qrRect_), std::end(qrRect_), l.qr);
  std::copy(std::begin(hintRect_), std::end(hintRect_), l.hint);
  std::copy(std::begin(textRect_), std::end(textRect_), l.text);
  return l;
}
