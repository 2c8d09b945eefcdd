// mediabench: how much the live source filter costs on top of FFmpeg.
// Times, on one clip and in one process:
//   1. a bare libavcodec loop: send each packet, receive its frames
//   2. FFVideoDecoder: the same decode plus conversion to BGR24
//   3. the live source filter in a graph (sample grabber with a counting
//      callback, then the null renderer): queue, decode, RGB24 into the
//      sample, deliver
//   4. the same graph with the hardware decoder's mode 0 (NV12 out; where no
//      device can decode, it decodes in software and converts to NV12)
// and prints the time per picture of each and their ratio to the bare loop.
// It measures and prints; it asserts nothing.
//
// A decoder keeps the pictures of an encoder that reorders them (B-pictures)
// until later ones come, so the last few pictures of a clip never come out
// of a live decode, which is not drained: every measure counts the pictures
// that come out, and the filter's measures wait for as many as the
// FFVideoDecoder measure got from the same packets.
//
//   mediabench [clip.flv] [repeats] [rounds]
// Each round runs every measure once, in turn; each figure is its best round
// (the machine may be busy).
// Default clip: tests/data/bench-1920x1080-30.flv under TAVRO_SOURCE_DIR.
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "client/link/protocol.h"
#include "client/media/annexb.h"
#include "client/media/ff_video_decoder.h"
#include "client/media/media_source_filter.h"
#include "client/media/video_decoder_setup.h"
#include "platform/dshow/qedit_decls.h"
#include "tools/phonesim/flv_reader.h"
#include "tools/support/tool_support.h"

using Microsoft::WRL::ComPtr;
using Clock = std::chrono::steady_clock;

namespace {

struct Packet {
  std::vector<uint8_t> data;  // as pushed to the pin (SPS/PPS without start code, pictures as AVCC)
  int startCodeLength = 0;
  bool keyframe = false;
};

// The clip's video as the media centre hands it to the video pin.
bool LoadVideo(const std::string& path, std::vector<Packet>* packets, int* width, int* height, int* pictures) {
  FlvClip clip;
  std::string error;
  if (!LoadFlvFile(path, &clip, &error)) {
    fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  *width = clip.info.width;
  *height = clip.info.height;
  *pictures = 0;
  for (const FlvTag& t : clip.tags) {
    const std::vector<uint8_t>& b = t.body;
    if (t.type != kFlvVideo || b.size() < 9) continue;
    VideoPayload header;  // an FLV sequence header has the phone's layout
    if (t.IsAvcSequenceHeader() && ReadVideoPayload(b.data(), b.size(), &header) && header.sequenceHeader) {
      packets->push_back({std::vector<uint8_t>(header.sps, header.sps + header.spsSize), 4, false});
      packets->push_back({std::vector<uint8_t>(header.pps, header.pps + header.ppsSize), 4, false});
    } else if (t.IsAvcCodedData()) {
      packets->push_back({std::vector<uint8_t>(b.begin() + 5, b.end()), 0, b[0] == 0x17});
      ++*pictures;
    }
  }
  return *pictures > 0;
}

std::vector<uint8_t> AnnexB(const Packet& p) {
  std::vector<uint8_t> d(p.data);
  if (p.startCodeLength == 4) {
    d.insert(d.begin(), {0, 0, 0, 1});
  } else {
    RewriteLengthPrefixes(d.data(), d.size());
  }
  return d;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// 1: bare libavcodec.
double BareDecode(const std::vector<std::vector<uint8_t>>& annexB, int repeats, int* frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  avcodec_open2(ctx, codec, nullptr);
  *frames = 0;
  const auto t0 = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    for (const auto& d : annexB) {
      pkt->data = const_cast<uint8_t*>(d.data());
      pkt->size = static_cast<int>(d.size());
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        ++*frames;
        av_frame_unref(frame);
      }
    }
  }
  const auto t1 = Clock::now();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return Seconds(t0, t1);
}

// 2: FFVideoDecoder (decode + BGR24 into the decoder's own picture).
double DecoderOnly(const std::vector<std::vector<uint8_t>>& annexB, int width, int height, int repeats, int* frames) {
  FFVideoDecoder decoder;
  decoder.OpenVideo(width, height, 24);
  *frames = 0;
  const auto t0 = Clock::now();
  for (int r = 0; r < repeats; ++r) {
    for (const auto& d : annexB) {
      if (decoder.Decode(d.data(), static_cast<int>(d.size())) > 0 && decoder.GetOutputBuffer()) ++*frames;
    }
  }
  return Seconds(t0, Clock::now());
}

class Counter : public ISampleGrabberCB {
public:
  virtual ~Counter() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
      *ppv = static_cast<ISampleGrabberCB*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample*) override {
    count.fetch_add(1);
    last = Clock::now();
    return S_OK;
  }
  STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
  std::atomic<int> count{0};
  Clock::time_point last;
};

ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> pin;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return nullptr;
}

// 3 and 4: through the filter, until `expected` pictures came out (or a
// while after the last packet went in with none coming). Answers the
// seconds from the first push to the last picture out, or a negative value
// when the graph cannot be built.
double ThroughFilter(const std::vector<Packet>& packets, int width, int height, int repeats, int expected,
                     DecoderMode* mode, int* frames) {
  MediaSourceFilter* filter = new MediaSourceFilter();
  filter->AddRef();
  Counter counter;
  double seconds = -1;
  {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> grabberFilter, nullRenderer;
    ComPtr<ISampleGrabber> grabber;
    COutputPinVideo& pin = filter->VideoPin();
    if (!OpenVideoDecoder(pin, mode, width, height, nullptr, 0) ||
        FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph))) ||
        FAILED(graph.As(&control)) ||
        FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter))) ||
        FAILED(grabberFilter.As(&grabber)) ||
        FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&nullRenderer)))) {
      filter->Release();
      return -1;
    }
    CMediaType own;
    pin.GetMediaType(0, &own);
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = own.majortype;
    wanted.subtype = own.subtype;
    grabber->SetMediaType(&wanted);
    grabber->SetBufferSamples(FALSE);
    grabber->SetCallback(&counter, 0);
    graph->AddFilter(filter, L"Live Video Source");
    graph->AddFilter(grabberFilter.Get(), L"Grabber");
    graph->AddFilter(nullRenderer.Get(), L"Null Renderer");
    if (SUCCEEDED(graph->ConnectDirect(&pin, PinOf(grabberFilter.Get(), PINDIR_INPUT).Get(), nullptr)) &&
        SUCCEEDED(graph->ConnectDirect(PinOf(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                                       PinOf(nullRenderer.Get(), PINDIR_INPUT).Get(), nullptr)) &&
        SUCCEEDED(control->Run())) {
      const auto t0 = Clock::now();
      for (int r = 0; r < repeats; ++r) {
        for (const Packet& p : packets) {
          // The queue kept short of its limit (nothing is dropped) without a
          // busy wait that would take a processor from the pin's thread.
          while (pin.Queue().Count() >= 8) Sleep(1);
          pin.Push(p.data.data(), static_cast<int>(p.data.size()), 0, 0, p.startCodeLength, p.keyframe ? 1 : 0);
        }
      }
      // A decoder that gives fewer pictures than the measure before (another
      // decoder kind) is done when nothing has come for ten seconds after
      // its queue ran empty.
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      Clock::time_point quietSince = Clock::now();
      int seen = -1;
      while (counter.count.load() < expected && Clock::now() < deadline) {
        const int now = counter.count.load();
        if (now != seen || pin.Queue().Count() > 0) {
          seen = now;
          quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::seconds(10)) {
          break;
        }
        Sleep(1);
      }
      *frames = counter.count.load();
      seconds = Seconds(t0, counter.last);
      control->Stop();
    }
    grabber->SetCallback(nullptr, 0);
  }
  filter->Release();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : TestDataPath("bench-1920x1080-30.flv");
  const int repeats = argc > 2 ? atoi(argv[2]) : 5;
  const int rounds = argc > 3 ? atoi(argv[3]) : 3;
  std::vector<Packet> packets;
  int width = 0, height = 0, pictures = 0;
  if (!LoadVideo(path, &packets, &width, &height, &pictures)) return 1;
  std::vector<std::vector<uint8_t>> annexB;
  for (const Packet& p : packets) annexB.push_back(AnnexB(p));
  av_log_set_level(AV_LOG_QUIET);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  printf("clip %s: %dx%d, %d pictures, played %d times per round, best of %d rounds taken in turn\n", path.c_str(),
         width, height, pictures, repeats, rounds);
  int frames = 0;
  BareDecode(annexB, 1, &frames);  // warm-up
  // Every round runs each measure once, so that all of them see the same
  // machine; each figure is its best round.
  struct Measure {
    std::string name;
    double best = 1e9;
    int frames = 0;
    DecoderMode inUse = 0;
  };
  Measure bare{"bare libavcodec decode"}, decoder{"FFVideoDecoder: decode + BGR24"};
  Measure filters[2] = {{"filter, mode -1"}, {"filter, mode 0"}};
  const DecoderMode modes[2] = {kDecoderModeSoftware, kDecoderModeAuto};
  for (int r = 0; r < rounds; ++r) {
    double s = BareDecode(annexB, repeats, &frames);
    if (frames > 0) bare.best = std::min(bare.best, s / frames * 1000), bare.frames = frames;
    s = DecoderOnly(annexB, width, height, repeats, &frames);
    if (frames > 0) decoder.best = std::min(decoder.best, s / frames * 1000), decoder.frames = frames;
    const int expected = frames;  // the pictures a live decode of these packets gives
    for (int m = 0; m < 2; ++m) {
      DecoderMode mode = modes[m];
      s = ThroughFilter(packets, width, height, repeats, expected, &mode, &frames);
      if (s > 0 && frames > 0) {
        filters[m].best = std::min(filters[m].best, s / frames * 1000);
        filters[m].frames = frames;
        filters[m].inUse = mode;
      }
    }
  }
  const auto print = [&](const std::string& name, const Measure& m) {
    if (m.best >= 1e9) {
      printf("%-56s failed\n", name.c_str());
      return;
    }
    printf("%-56s %5d pictures %8.2f ms/picture  x%.2f\n", name.c_str(), m.frames, m.best, m.best / bare.best);
  };
  print(bare.name, bare);
  print(decoder.name, decoder);
  for (int m = 0; m < 2; ++m) {
    char name[80];
    snprintf(name, sizeof name, "filter, mode %d (in use %d, %s): decode+convert+deliver", modes[m], filters[m].inUse,
             filters[m].inUse < 0 ? "RGB24" : "NV12");
    print(name, filters[m]);
  }
  CoUninitialize();
  return 0;
}
