// Push source filters of the DirectShow base layer.
//   CSource        a filter whose pins are CSourceStreams; the pins add
//                  themselves on construction and remove themselves on
//                  destruction (do not allocate the pin array yourself).
//   CSourceStream  an output pin with its own streaming thread (CAMThread).
//                  Leaving Stopped creates the thread and sends it INIT and
//                  PAUSE; stopping decommits the allocator (which frees a
//                  thread waiting for a buffer) and sends STOP and EXIT. While
//                  paused or running, the thread runs DoBufferProcessingLoop:
//                  buffer, FillBuffer, Deliver, until a command arrives.
//                  FillBuffer: S_OK delivers the sample, S_FALSE ends the
//                  stream (end of stream downstream), an error ends it and
//                  reports EC_ERRORABORT. A Deliver that fails stops the loop
//                  until the next command. A thread blocked elsewhere than in
//                  the loop's buffer wait is woken through OnThreadCommand.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/filter.h"
#include "platform/dshow/pins.h"
#include "platform/dshow/thread.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  // Deletes the pins still registered (pins that are members of a derived
  // class have removed themselves by then).
  virtual ~CSource();

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Called by the pins themselves.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);

  // Index of a pin by its IPin, -1 when it is not ours.
  int FindPinNumber(IPin* iPin);

  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  virtual ~CSourceStream();

  // Commands of the streaming thread.
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

 protected:
  // The streaming thread's body: INIT (OnThreadCreate), then PAUSE/RUN enter
  // DoBufferProcessingLoop, STOP is acknowledged, EXIT ends (OnThreadDestroy).
  DWORD ThreadProc() override;
  // Runs after each command has been signalled; does nothing here.
  void OnThreadCommand(DWORD dwCommand) override;

  // Fills one sample: S_OK delivers it, S_FALSE ends the stream, an error
  // ends it and reports EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Produces samples until a command arrives; replies to PAUSE and RUN and
  // goes on, returns S_FALSE on STOP without replying (ThreadProc replies).
  virtual HRESULT DoBufferProcessingLoop();
  // The pin's one type, for pins that offer one (the positional GetMediaType
  // gives it at position 0; CheckMediaType accepts exactly it).
  virtual HRESULT GetMediaType(CMediaType* pmt);

 public:
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  // Creates the thread (INIT, PAUSE) when the filter leaves Stopped.
  HRESULT Active() override;
  // Decommits the allocator and ends the thread (STOP, EXIT).
  HRESULT Inactive() override;
  using CBaseOutputPin::Run;

  BOOL ThreadExists() const { return CAMThread::ThreadExists(); }

 protected:
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) { return CAMThread::CheckRequest(reinterpret_cast<DWORD*>(pCom)); }

  CSource* m_pFilter;
};
