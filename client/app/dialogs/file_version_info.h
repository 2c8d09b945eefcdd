// CFileVersionInfo: reads a file's version resource (the fixed file
// information and the translation table), and the About dialog's version
// line made from it.
#pragma once

#include <windows.h>

#include <string>

class CFileVersionInfo {
public:
  CFileVersionInfo() { Clear(); }
  virtual ~CFileVersionInfo() { Clear(); }
  CFileVersionInfo(const CFileVersionInfo&) = delete;
  CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

  // True when the file has a version resource whose fixed information carries
  // its signature and which has a translation table; otherwise the object is
  // left clear. A null path gives false.
  bool ReadFromFile(const wchar_t* path);
  // Frees the copy of the resource and zeroes every other field.
  void Clear();

  bool IsValid() const { return valid_; }
  const VS_FIXEDFILEINFO& FixedInfo() const { return fixed_; }
  int TranslationCount() const { return translationCount_; }
  // The language and code page of translation `index`; 0 outside the table.
  WORD Language(int index) const;
  WORD CodePage(int index) const;

private:
  VS_FIXEDFILEINFO fixed_;
  BYTE* block_ = nullptr;  // the whole version resource, owned
  const WORD* translations_ = nullptr;  // pairs of language and code page, inside block_
  int current_ = 0;
  int translationCount_ = 0;
  bool valid_ = false;
};

// "Tavro v%d.%d.%d.%d" with the four parts of the product version; empty
// when the file's version resource cannot be read.
std::wstring ProductVersionLine(const wchar_t* path);
