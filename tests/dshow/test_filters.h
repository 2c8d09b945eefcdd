// Filters that exercise the DirectShow base layer in the tests:
//   CTestSource / CTestStream  a push source with one RGB32 64x48 output pin.
//     Queue mode: the pin thread blocks on a frame queue that the test fills
//     (timed or untimed frames, end of stream), like a live source; commands
//     reach the blocked thread through OnThreadCommand.
//     Generate mode: the stock buffer loop; FillBuffer makes one frame every
//     10 ms stamped n*10 ms .. (n+1)*10 ms, like a camera.
//   CTestRenderer  a CBaseRenderer that accepts RGB32 video and records what
//     it renders (frame value, times, arrival) and whether the renderer lock
//     was held while rendering.
// The frame value is stored in the first four bytes of each sample.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dshow/baseclasses.h"

// {6A1C1E5B-2B0B-4C8F-9E0F-5D5B7A3C9E01}
inline constexpr CLSID CLSID_TavroTestSource = {0x6a1c1e5b, 0x2b0b, 0x4c8f, {0x9e, 0x0f, 0x5d, 0x5b, 0x7a, 0x3c, 0x9e, 0x01}};
// {6A1C1E5B-2B0B-4C8F-9E0F-5D5B7A3C9E02}
inline constexpr CLSID CLSID_TavroTestRenderer = {0x6a1c1e5b, 0x2b0b, 0x4c8f, {0x9e, 0x0f, 0x5d, 0x5b, 0x7a, 0x3c, 0x9e, 0x02}};

inline constexpr wchar_t kTestCameraName[] = L"Tavro DShow Test Camera";
inline constexpr wchar_t kTestRendererName[] = L"Tavro DShow Test Renderer";

inline constexpr int kTestWidth = 64;
inline constexpr int kTestHeight = 48;
inline constexpr long kTestFrameBytes = kTestWidth * kTestHeight * 4;
inline constexpr REFERENCE_TIME kGenerateInterval = 100000;  // 10 ms

// The RGB32 64x48 type both test filters use.
void MakeTestMediaType(CMediaType* pmt);

class CTestSource;

class CTestStream : public CSourceStream {
 public:
  enum class Mode { Queue, Generate };

  CTestStream(HRESULT* phr, CTestSource* pFilter, Mode mode);
  ~CTestStream() override;

  // Queue mode controls (any thread).
  void PushFrame(uint32_t value, REFERENCE_TIME start, REFERENCE_TIME stop);
  void PushUntimedFrame(uint32_t value);
  void PushEndOfStream();
  // Waits until the thread blocks on its empty queue; false when it did not
  // within timeoutMs.
  bool WaitBlockedOnQueue(DWORD timeoutMs);
  // With false, commands no longer wake a thread blocked on the queue.
  void SetWakeOnCommand(bool wake) { m_wakeOnCommand = wake; }
  // Flushes downstream and drops the queue.
  HRESULT Flush();

  bool HasThread() const { return ThreadExists() != FALSE; }
  // Commands seen by OnThreadCommand, in order.
  std::vector<DWORD> CommandsSeen();
  // Buffers the allocator granted at the last connection.
  ALLOCATOR_PROPERTIES GrantedProperties() const { return m_granted; }
  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT DoBufferProcessingLoop() override;
  void OnThreadCommand(DWORD dwCommand) override;
  HRESULT OnThreadCreate() override;
  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

 private:
  struct Frame {
    enum Kind { kData, kWake, kEndOfStream } kind;
    uint32_t value;
    bool timed;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
  };
  void Enqueue(const Frame& f);
  Frame Pop();

  Mode m_mode;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<Frame> m_queue;
  std::vector<DWORD> m_commands;
  volatile bool m_wakeOnCommand = true;
  bool m_blockedOnQueue = false;  // under m_mutex
  uint32_t m_generated = 0;
  ALLOCATOR_PROPERTIES m_granted{};
};

class CTestSource : public CSource {
 public:
  CTestSource(LPUNKNOWN pUnk, HRESULT* phr, CTestStream::Mode mode);
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);  // generate mode
  CTestStream* Stream() { return m_iPins > 0 ? static_cast<CTestStream*>(m_paStreams[0]) : nullptr; }
};

struct RenderedFrame {
  uint32_t value;
  bool timed;
  REFERENCE_TIME start;
  DWORD renderTick;      // timeGetTime() when rendered
  bool lockHeld;         // the renderer lock was held by the rendering thread
};

class CTestRenderer : public CBaseRenderer {
 public:
  CTestRenderer(LPUNKNOWN pUnk, HRESULT* phr);
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  std::vector<RenderedFrame> Rendered();
  int FirstSamplesSeen();
  // Makes DoRenderSample check from another thread that the lock is held.
  void SetProbeLock(bool probe) { m_probeLock = probe; }

 protected:
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
  void OnReceiveFirstSample(IMediaSample* pMediaSample) override;

 private:
  std::mutex m_mutex;
  std::vector<RenderedFrame> m_rendered;
  int m_firstSamples = 0;
  volatile bool m_probeLock = false;
};
