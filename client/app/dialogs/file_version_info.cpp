/*
 * Loads a file's whole version resource into a buffer the object owns, copies the fixed file
 * information out of it, and keeps a pointer into that buffer for the translation table. The table
 * is therefore usable only until Clear frees the buffer. ProductVersionLine reads a file this way
 * and formats the four 16-bit parts of its product version.
 */
#include "client/app/dialogs/file_version_info.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;
}

void CFileVersionInfo::Clear() {
  delete[] block_;
  block_ = nullptr;
  memset(&fixed_, 0, sizeof fixed_);
  translations_ = nullptr;
  current_ = 0;
  translationCount_ = 0;
  valid_ = false;
}

bool CFileVersionInfo::ReadFromFile(const wchar_t* path) {
  if (!path) return false;
  // Clearing first frees any resource from an earlier read, so one object can read several files
  // in turn.
  Clear();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size != 0) {
    block_ = new (std::nothrow) BYTE[size];
    if (block_ && GetFileVersionInfoW(path, 0, size, block_)) {
      void* root = nullptr;
      UINT length = 0;
      if (VerQueryValueW(block_, L"\\", &root, &length) && root && length >= sizeof(VS_FIXEDFILEINFO)) {
        memcpy(&fixed_, root, sizeof fixed_);
        valid_ = fixed_.dwSignature == kFixedInfoSignature;
      }
    }
  }
  if (valid_) {
    void* table = nullptr;
    UINT length = 0;
    // Each entry is 4 bytes, a language WORD then a code-page WORD, so a 12-byte table gives a
    // count of 3; a table shorter than one entry is ignored.
    if (VerQueryValueW(block_, L"\\VarFileInfo\\Translation", &table, &length) && table && length >= 4) {
      translations_ = static_cast<const WORD*>(table);
      translationCount_ = static_cast<int>(length / 4);
    }
  }
  // Success needs both the matching signature and a translation table; a file that lacks either
  // leaves the object cleared.
  if (translations_) return true;
  Clear();
  return false;
}

WORD CFileVersionInfo::Language(int index) const {
  return index >= 0 && index < translationCount_ ? translations_[2 * index] : 0;
}

WORD CFileVersionInfo::CodePage(int index) const {
  return index >= 0 && index < translationCount_ ? translations_[2 * index + 1] : 0;
}

std::wstring ProductVersionLine(const wchar_t* path) {
  CFileVersionInfo info;
  if (!path || !*path || !info.ReadFromFile(path)) return std::wstring();
  const VS_FIXEDFILEINFO& fixed = info.FixedInfo();
  wchar_t line[256];
  // Each 32-bit half holds two parts, high word first: a dwProductVersionMS of 0x00020005 gives
  // the first two parts 2 and 5.
  swprintf(line, 256, L"Tavro v%d.%d.%d.%d", static_cast<int>(HIWORD(fixed.dwProductVersionMS)),
           static_cast<int>(LOWORD(fixed.dwProductVersionMS)), static_cast<int>(HIWORD(fixed.dwProductVersionLS)),
           static_cast<int>(LOWORD(fixed.dwProductVersionLS)));
  info.Clear();
  return line;
}
