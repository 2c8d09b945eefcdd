/*
 * Implements CMediaType's deep-copy ownership and the free functions it shares. Every constructor
 * starts from ClearType, and copies go through CopyMediaType, which duplicates the format block
 * with CoTaskMemAlloc and adds a reference to pUnk. FreeMediaType undoes both. Assignment and Set
 * free the current contents before copying, and the format-buffer methods keep pbFormat and
 * cbFormat in step. The bitmap helpers turn a BITMAPINFOHEADER into a byte size and a media
 * subtype.
 */
#include "platform/dshow/mediatype.h"

#include "platform/dshow/combase.h"

#include <uuids.h>

#include <cstdlib>
#include <cstring>

namespace {

// Zeroes every field, so GUIDs are GUID_NULL and pointers null, then marks samples as fixed-size
// with 1 byte, which is the empty type.
void ClearType(AM_MEDIA_TYPE& mt) {
  std::memset(&mt, 0, sizeof(mt));
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
}

}  // namespace

CMediaType::CMediaType() { ClearType(*this); }

CMediaType::CMediaType(const GUID* majortype_) {
  ClearType(*this);
  majortype = *majortype_;
}

// phr is written only on failure, so callers must preset it. A failed copy leaves the GUIDs copied
// but no format block and no pUnk.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) {
  ClearType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr)
    *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  ClearType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr)
    *phr = hr;
}

// Releases the format block and the pUnk reference; the structure itself is part of this object.
CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

// Sample-size fields, temporal compression and pUnk take no part. Two types with equal nonzero
// cbFormat but a null block on either side compare unequal.
BOOL CMediaType::operator==(const CMediaType& rt) const {
  if (majortype != rt.majortype || subtype != rt.subtype || formattype != rt.formattype ||
      cbFormat != rt.cbFormat)
    return FALSE;
  if (cbFormat == 0)
    return TRUE;
  if (pbFormat == nullptr || rt.pbFormat == nullptr)
    return FALSE;
  return std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

// Self-assignment returns early because freeing first would destroy the source. Any copy failure
// is reported as E_OUTOFMEMORY.
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  if (&rt == this)
    return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr))
    return E_OUTOFMEMORY;
  return S_OK;
}

// Zero cannot be a fixed size, so it switches to variable-size samples with lSampleSize 0.
void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

void CMediaType::SetVariableSize() {
  bFixedSizeSamples = FALSE;
  lSampleSize = 0;
}

// A zero length frees the block and counts as success. Otherwise the result is FALSE only when
// allocation fails, and the old block then stays. pFormat must hold length bytes.
BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return TRUE;
  }
  if (AllocFormatBuffer(length) == nullptr)
    return FALSE;
  std::memcpy(pbFormat, pFormat, length);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat)
    CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

// The new block is allocated before the old one is freed, so on failure the type keeps its
// previous format.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (p == nullptr)
    return nullptr;
  std::memset(p, 0, length);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return p;
}

// Copies the smaller of the two lengths and zero-fills the rest. Example: growing from 8 to 12
// bytes keeps the 8 and adds 4 zeros; shrinking to 4 keeps the first 4.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  BYTE* p = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (p == nullptr)
    return nullptr;
  std::memset(p, 0, length);
  if (pbFormat)
    std::memcpy(p, pbFormat, cbFormat < length ? cbFormat : length);
  ResetFormatBuffer();
  pbFormat = p;
  cbFormat = length;
  return p;
}

// Frees the format and pUnk before clearing, so no memory or reference is lost as it would be with
// ClearType alone.
void CMediaType::InitMediaType() {
  FreeMediaType(*this);
  ClearType(*this);
}

// A GUID_NULL in the partial type matches anything. Format bytes are compared only when the
// partial type names a format type, and then length and content must agree.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype)
    return FALSE;
  if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype)
    return FALSE;
  if (ppartial->formattype != GUID_NULL) {
    if (formattype != ppartial->formattype)
      return FALSE;
    if (cbFormat != ppartial->cbFormat)
      return FALSE;
    if (cbFormat != 0 && (pbFormat == nullptr || ppartial->pbFormat == nullptr ||
                          std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// GUIDs are left as they are. Because the pointers are nulled, a second call does nothing further.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat) {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
  }
  mt.cbFormat = 0;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr)
    return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// A null pSrc makes CopyMediaType fail, so the block is freed and null returned.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr)
    return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

// The structure copy takes every field, then the format block is replaced by a fresh copy so the
// two types never share one. A nonzero cbFormat with a null pbFormat yields an empty format.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  CheckPointer(pmtTarget, E_POINTER);
  CheckPointer(pmtSource, E_POINTER);
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      pmtTarget->cbFormat = 0;
      pmtTarget->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    pmtTarget->pbFormat = nullptr;
    pmtTarget->cbFormat = 0;
  }
  if (pmtTarget->pUnk)
    pmtTarget->pUnk->AddRef();
  return S_OK;
}

// Example: width 3 at 24 bits gives 72 bits, rounded up to 96, so 12 bytes per row. Height -2
// (top-down) counts as 2, giving 24 bytes.
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader) {
  if (pHeader->biCompression != BI_RGB && pHeader->biCompression != BI_BITFIELDS)
    return pHeader->biSizeImage;
  DWORD row = WIDTHBYTES(static_cast<DWORD>(pHeader->biWidth) * pHeader->biBitCount);
  LONG h = pHeader->biHeight;
  return row * static_cast<DWORD>(h < 0 ? -h : h);
}

GUID MediaSubtypeFromFourCC(DWORD fourcc) {
  GUID g = MEDIASUBTYPE_YUY2;  // the FOURCC subtypes differ only in Data1
  g.Data1 = fourcc;
  return g;
}

// 16-bit BI_RGB is the 555 layout. Bit counts outside the listed ones give GUID_NULL.
GUID GetBitmapSubtype(const BITMAPINFOHEADER* pHeader) {
  if (pHeader->biCompression == BI_RGB) {
    switch (pHeader->biBitCount) {
      case 1: return MEDIASUBTYPE_RGB1;
      case 4: return MEDIASUBTYPE_RGB4;
      case 8: return MEDIASUBTYPE_RGB8;
      case 16: return MEDIASUBTYPE_RGB555;
      case 24: return MEDIASUBTYPE_RGB24;
      case 32: return MEDIASUBTYPE_RGB32;
      default: return GUID_NULL;
    }
  }
  if (pHeader->biCompression == BI_BITFIELDS) {
    switch (pHeader->biBitCount) {
      case 16: return MEDIASUBTYPE_RGB565;
      case 32: return MEDIASUBTYPE_RGB32;
      default: return GUID_NULL;
    }
  }
  return MediaSubtypeFromFourCC(pHeader->biCompression);
}
