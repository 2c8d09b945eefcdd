// The strings file as the client reads it at start (a file next to the
// program that anyone who can write there may change): parsed for a
// language and its English fallback, then every key the program asks for
// looked up as the client does. The first byte picks the language.
#include <string>

#include "client/app/strings/strings_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kCodes[] = {"en", "zh", "de", "ru", "ja", "ko", "es", "pt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  const char* text = reinterpret_cast<const char*>(data + 1);
  StringTables tables;
  const bool ok = ParseStringsDocument(text, size - 1, code, tables);
  if (!ok) FUZZ_CHECK(tables.main.empty() && tables.fallback.empty());
  if (std::string(code) == "en") FUZZ_CHECK(tables.fallback.empty());
  for (const wchar_t* key : kStringKeys) {
    const StringEntry* e = FindString(tables.main, key);
    if (!e) e = FindString(tables.fallback, key);
    if (e) FUZZ_CHECK(KeysEqual(e->key, key));
  }
  // The converter on the raw bytes: never more units than bytes.
  const std::wstring wide = Utf8ToUtf16(std::string_view(text, size - 1));
  FUZZ_CHECK(wide.size() <= size - 1);
  return 0;
}
