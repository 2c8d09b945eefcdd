// Pins of the DirectShow base layer:
//   CBasePin        IPin: connection (type agreement with the peer), the
//                   connection type, pin information, type enumeration; its
//                   references are the filter's.
//   CBaseOutputPin  adds the peer's IMemInputPin and the allocator, negotiated
//                   with the peer (its allocator first, else the stock memory
//                   allocator CLSID_MemoryAllocator) and sized by the derived
//                   class's DecideBufferSize; delivery helpers.
//   CBaseInputPin   IMemInputPin: the allocator (stock memory allocator unless
//                   the peer brings its own), the streaming state checks of
//                   Receive, flushing.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "platform/dshow/combase.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/mediatype.h"
#include "platform/dshow/sync.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  virtual ~CBasePin();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin's references are its filter's.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // S_OK when CheckMediaType accepts the type, S_FALSE otherwise.
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl: messages go to the sink set with SetSink, if any.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // --- For derived classes --------------------------------------------------
  // S_OK when the pin can use the type.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores the connection type (called before CompleteConnect).
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Checks the peer before a type is tried (direction, interfaces).
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes CheckConnect and CompleteConnect when a connection ends or fails.
  virtual HRESULT BreakConnect();
  // Last step of a connection, with the type agreed.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The pin's preferred types by position: S_OK, VFW_S_NO_MORE_ITEMS past
  // the end, or an error.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

  // State changes of the filter, for connected pins: Active when leaving
  // Stopped, Run on entering Running, Inactive when stopping.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }  // no reference added
  BOOL IsStopped() const;
  LPCWSTR Name() const { return m_pName; }
  CMediaType& CurrentMediaType() { return m_mt; }
  PIN_DIRECTION Direction() const { return m_dir; }
  // Disconnects without the state check of Disconnect.
  HRESULT DisconnectInternal();

  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  // Connection helpers.
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);

  WCHAR* m_pName;
  IPin* m_Connected;  // referenced while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;  // the filter's state lock
  bool m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;  // offer our types before the peer's
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;  // not referenced
  volatile LONG m_TypeVersion;
  CMediaType m_mt;  // the connection type
  REFERENCE_TIME m_tStart;
  REFERENCE_TIME m_tStop;
  double m_dRate;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

  // Decides the allocator.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Requires the peer's IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  // Releases the allocator (decommitted) and the peer's IMemInputPin.
  HRESULT BreakConnect() override;

  // Offers the peer's allocator first, then the stock memory allocator; each
  // is sized by DecideBufferSize and then announced with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // Sets the allocator's properties (IMemAllocator::SetProperties); pprop
  // holds the peer's requirements. SetBufferSize is its usual body.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) = 0;
  // Asks the allocator for `buffers` buffers of `bytes` each (keeping the
  // requested alignment, at least 1: an allocator refuses 0) and checks what
  // it granted. S_OK when each buffer holds `bytes`; the allocator's error;
  // E_FAIL when it granted less.
  static HRESULT SetBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop, long buffers, long bytes);
  // Creates the stock memory allocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // A sample from the allocator (blocks while all are in use; fails once the
  // allocator is decommitted).
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // Hands a sample to the peer (IMemInputPin::Receive) and returns its answer.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commits the allocator / decommits it (which releases a thread waiting in
  // GetDeliveryBuffer).
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Streaming calls that only input pins receive.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;  // the peer's
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  virtual ~CBaseInputPin();

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // Checks the streaming state (CheckStreaming) and a type change carried by
  // the sample, and fills SampleProps(); derived classes process the sample.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  // Flushing: BeginFlush makes Receive refuse samples until EndFlush.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  // Decommits the allocator and clears the flushing and error states.
  HRESULT Inactive() override;

  // S_OK while samples may flow: VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE while
  // stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after an error.
  virtual HRESULT CheckStreaming();

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

 protected:
  IMemAllocator* m_pAllocator;
  BOOL m_bReadOnly;
  volatile BOOL m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;
};
