// The product's own registry places (run alone: they are machine-wide within
// the test prefix): the client key and the autostart value under the user's
// Run key. Whatever was there before is put back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/settings/win_registry.h"

namespace {

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct SavedValue {
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Returns present = false when the key cannot be opened or either query fails. The first query
// only learns the type and the byte size, and the second fills a buffer of that size, so data
// holds the raw bytes, terminating NUL included.
SavedValue Read(const wchar_t* key, const wchar_t* name) {
  SavedValue v;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return v;
  DWORD size = 0;
  if (RegQueryValueExW(k, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.assign(size, 0);
    v.present = RegQueryValueExW(k, name, nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(k);
  return v;
}

// Puts back what Read captured: the saved type and bytes are rewritten, or the value is deleted
// when it was absent before. The key is created if needed, and errors are ignored.
void Restore(const wchar_t* key, const wchar_t* name, const SavedValue& v) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  if (v.present) {
    RegSetValueExW(k, name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  } else {
    RegDeleteValueW(k, name);
  }
  RegCloseKey(k);
}

TEST(ProductKeys, AutoRunWritesTavroUnderTheUsersRunKey) {
  // The user's own autostart value is captured first, so that it can be put back once the test has
  // turned autorun on and off.
  const SavedValue before = Read(kRun, L"Tavro");
  AutoRun autoRun;  // the product's place
  const std::wstring program = L"C:\\Program Files\\Tavro\\Tavro.exe";

  ASSERT_TRUE(autoRun.TurnOn(program));
  SavedValue v = Read(kRun, L"Tavro");
  ASSERT_TRUE(v.present);
  EXPECT_EQ(v.type, DWORD(REG_SZ));
  const std::wstring expected = L"\"C:\\Program Files\\Tavro\\Tavro.exe\" /silent";
  // Read gives a byte count, so halving it gives UTF-16 units. The stored text carries its
  // terminating NUL, hence the L'\0' appended to the expected text.
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(v.data.data()), v.data.size() / 2),
            expected + std::wstring(1, L'\0'));
  EXPECT_TRUE(autoRun.IsOn());

  EXPECT_TRUE(autoRun.TurnOff());
  EXPECT_FALSE(Read(kRun, L"Tavro").present);
  EXPECT_FALSE(autoRun.IsOn());

  Restore(kRun, L"Tavro", before);
}

TEST(ProductKeys, ClientValuesLiveUnderTheClientKey) {
  const wchar_t kClient[] = L"Software\\vendrix\\Tavro\\Client";
  const SavedValue before = Read(kClient, L"HwAccel");
  ClientSettingsStore store;  // the product's place
  ASSERT_TRUE(store.SetDecoderMode(2));
  SavedValue v = Read(kClient, L"HwAccel");
  ASSERT_TRUE(v.present);
  EXPECT_EQ(v.type, DWORD(REG_DWORD));
  ASSERT_EQ(v.data.size(), 4u);
  // The stored value is the decoder mode plus one, little-endian, so mode 2 is stored as 3 and its
  // first byte is 3.
  EXPECT_EQ(v.data[0], 3);
  EXPECT_EQ(store.Load().decoderMode, 2);
  Restore(kClient, L"HwAccel", before);
}

}  // namespace
