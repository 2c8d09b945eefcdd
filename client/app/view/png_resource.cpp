#include "client/app/view/png_resource.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstring>

Gdiplus::Bitmap* LoadPngResource(const wchar_t* name, HMODULE module) {
  HMODULE from = module ? module : GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(from, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return nullptr;
  const DWORD size = SizeofResource(from, found);
  if (size == 0) return nullptr;
  HGLOBAL loaded = LoadResource(from, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return nullptr;
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return nullptr;
  void* target = GlobalLock(copy);
  if (!target) {
    GlobalFree(copy);
    return nullptr;
  }
  memcpy(target, bytes, size);
  GlobalUnlock(copy);
  // The stream owns the block from here on and frees it with its last
  // reference, which the bitmap holds for as long as it reads from it.
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(copy, TRUE, &stream))) {
    GlobalFree(copy);
    return nullptr;
  }
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
  stream->Release();
  if (bitmap && bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    bitmap = nullptr;
  }
  return bitmap;
}
