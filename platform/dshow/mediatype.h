// Media types of the DirectShow base layer: CMediaType, an AM_MEDIA_TYPE that
// owns its format block (allocated with CoTaskMemAlloc, as the interface
// contracts require), and the helpers for bare AM_MEDIA_TYPEs
// (CreateMediaType, CopyMediaType, FreeMediaType, DeleteMediaType) and for
// bitmap headers (GetBitmapSize, GetBitmapSubtype).
#pragma once

#include <windows.h>
#include <strmif.h>
#include <amvideo.h>

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  // Types are equal when their major type, subtype, format type and format
  // bytes are equal.
  BOOL operator==(const CMediaType& rt) const;
  BOOL operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // Deep copy; E_OUTOFMEMORY when the format block cannot be copied.
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  BOOL IsValid() const { return majortype != GUID_NULL; }

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* ptype) { formattype = *ptype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
  void SetSampleSize(ULONG sz);     // 0 makes the samples variable-sized
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block by a copy of the given bytes.
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // Frees the format block.
  void ResetFormatBuffer();
  // A zeroed format block of the given length (the old one is freed); null
  // when out of memory.
  BYTE* AllocFormatBuffer(ULONG length);
  // Resizes the format block keeping its leading bytes; null when out of memory.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Back to an empty type: no GUIDs, fixed-size samples of 1 byte, no format.
  void InitMediaType();

  // TRUE when every GUID that this type leaves GUID_NULL is either null in
  // the partial type or equal; format bytes compare when the partial type has
  // any.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // TRUE when the major type, subtype or format type is GUID_NULL.
  BOOL IsPartiallySpecified() const;
};

// Frees the format block and the object reference of a media type (not the
// structure itself).
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees a media type allocated with CreateMediaType (or by another filter).
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'ed deep copy; null when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into an uninitialised structure; E_OUTOFMEMORY when the format
// block cannot be allocated (the target is then left without a format).
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// Bytes of an uncompressed picture: rows of whole 32-bit words times |height|.
// For compressed or planar formats (a FOURCC in biCompression) the header's
// biSizeImage.
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader);
// The media subtype that belongs to a bitmap header: MEDIASUBTYPE_RGB1 to
// RGB32 (RGB565 for 16-bit bit fields) for RGB, the FOURCC subtype otherwise.
GUID GetBitmapSubtype(const BITMAPINFOHEADER* pHeader);
// The media subtype of a FOURCC: {fourcc-0000-0010-8000-00AA00389B71}.
GUID MediaSubtypeFromFourCC(DWORD fourcc);

// Bytes per row of a bitmap with the given bit width, rounded up to 4 bytes.
#ifndef WIDTHBYTES
#define WIDTHBYTES(bits) ((DWORD)((((bits) + 31) & (~31)) / 8))
#endif
// The bitmap header of a VIDEOINFOHEADER.
#ifndef HEADER
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))
#endif
