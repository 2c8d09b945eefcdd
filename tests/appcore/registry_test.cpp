// The client's settings through the real registry, on scratch keys: what a
// stored value of each type and size reads as, defaults, the save folder
// and the autostart value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/settings/win_registry.h"
#include "tests/appcore/test_paths.h"

namespace {

// The four little-endian bytes a REG_DWORD holds, for example 0x80000000 gives {0, 0, 0, 0x80}.
std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
// UTF-16 bytes, two per character, with the terminating NUL unless withNul is false. Text(L"1") is
// 4 bytes, which is why the REG_SZ "1" cases have exactly a DWORD's size and must still be
// rejected for their type.
std::vector<BYTE> Text(const std::wstring& s, bool withNul = true) {
  const BYTE* p = reinterpret_cast<const BYTE*>(s.c_str());
  return std::vector<BYTE>(p, p + (s.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
}
// Each int is truncated to a byte, for data of odd lengths that neither Dword nor Text can make.
std::vector<BYTE> Bytes(std::initializer_list<int> b) {
  std::vector<BYTE> out;
  for (int v : b) out.push_back(BYTE(v));
  return out;
}

// A ClientSettings field, printed.
enum class Field { ConnectedCount, AudioDevice, AudioAuvra, AudioMute, DecoderMode, Language, LatestNews, SaveFolder };

// Each field is rendered as text so that one table can compare fields of every type. The final
// return is reached only for a value outside the enum.
std::wstring Show(const settings::ClientSettings& s, Field f) {
  switch (f) {
    case Field::ConnectedCount: return std::to_wstring(s.connectedCount);
    case Field::AudioDevice: return s.audioDevice;
    case Field::AudioAuvra: return std::to_wstring(s.audioAuvra);
    case Field::AudioMute: return s.audioMute ? L"true" : L"false";
    case Field::DecoderMode: return std::to_wstring(s.decoderMode);
    case Field::Language: return std::to_wstring(s.language);
    case Field::LatestNews: return std::to_wstring(s.latestNews);
    case Field::SaveFolder: return s.saveFolder;
  }
  return L"?";
}

// One stored value, given as its name, registry type and raw bytes, is written to a fresh key,
// together with the field and the printed text that Load must then produce.
struct StoredCase {
  const char* what;
  const wchar_t* name;
  DWORD type;
  std::vector<BYTE> data;
  Field field;
  std::wstring expected;
};

TEST(ClientSettingsStore, StoredTypeAndSizeDecideWhatIsRead) {
  // HwAccel reads as the decoder mode plus one, within 0..5, so 0 gives -1 and 5 gives 4. A value
  // of the wrong type, of any size but four bytes, or out of range reads as mode 0, the same as an
  // empty key. Text values must be REG_SZ and end at the first NUL unit or at the end of the data.
  const StoredCase cases[] = {
      {"HwAccel 0 is software decoding", L"HwAccel", REG_DWORD, Dword(0), Field::DecoderMode, L"-1"},
      {"HwAccel 5 is the last decoder type", L"HwAccel", REG_DWORD, Dword(5), Field::DecoderMode, L"4"},
      {"HwAccel 6 is out of range", L"HwAccel", REG_DWORD, Dword(6), Field::DecoderMode, L"0"},
      {"HwAccel as text \"1\" (4 bytes) is not a DWORD", L"HwAccel", REG_SZ, Text(L"1"), Field::DecoderMode, L"0"},
      {"HwAccel as 4 binary bytes", L"HwAccel", REG_BINARY, Dword(0), Field::DecoderMode, L"0"},
      {"HwAccel as an 8-byte QWORD", L"HwAccel", REG_QWORD, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Field::DecoderMode,
       L"0"},
      {"HwAccel REG_DWORD of 2 bytes", L"HwAccel", REG_DWORD, Bytes({0, 0}), Field::DecoderMode, L"0"},
      {"HwAccel REG_DWORD of 5 bytes", L"HwAccel", REG_DWORD, Bytes({0, 0, 0, 0, 0}), Field::DecoderMode, L"0"},
      {"HwAccel big-endian DWORD", L"HwAccel", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 0}), Field::DecoderMode, L"0"},
      {"ConnectedCount 1", L"ConnectedCount", REG_DWORD, Dword(1), Field::ConnectedCount, L"1"},
      {"ConnectedCount 2 is out of range", L"ConnectedCount", REG_DWORD, Dword(2), Field::ConnectedCount, L"0"},
      {"AudioAuvra 3", L"AudioAuvra", REG_DWORD, Dword(3), Field::AudioAuvra, L"3"},
      {"AudioAuvra 100 is out of range", L"AudioAuvra", REG_DWORD, Dword(100), Field::AudioAuvra, L"0"},
      {"AudioMute: any non-zero value is set", L"AudioMute", REG_DWORD, Dword(7), Field::AudioMute, L"true"},
      {"AudioMute as text is unreadable", L"AudioMute", REG_SZ, Text(L"1"), Field::AudioMute, L"false"},
      {"Language 12 (outside the table) is kept", L"Language", REG_DWORD, Dword(12), Field::Language, L"12"},
      {"Language beyond ten bits", L"Language", REG_DWORD, Dword(0x409), Field::Language, L"0"},
      {"LatestNews 8", L"LatestNews", REG_DWORD, Dword(8), Field::LatestNews, L"8"},
      {"LatestNews beyond 2^31-1", L"LatestNews", REG_DWORD, Dword(0x80000000u), Field::LatestNews, L"0"},
      {"AudioDevice text", L"AudioDevice", REG_SZ, Text(L"mute"), Field::AudioDevice, L"mute"},
      {"AudioDevice without its NUL", L"AudioDevice", REG_SZ, Text(L"abc", false), Field::AudioDevice, L"abc"},
      {"AudioDevice ends at the first NUL", L"AudioDevice", REG_SZ, Text(std::wstring(L"ab\0cd", 5)),
       Field::AudioDevice, L"ab"},
      {"AudioDevice with an odd trailing byte", L"AudioDevice", REG_SZ, Bytes({'a', 0, 'b', 0, 'c'}),
       Field::AudioDevice, L"ab"},
      {"AudioDevice of zero bytes", L"AudioDevice", REG_SZ, {}, Field::AudioDevice, L""},
      {"AudioDevice as REG_EXPAND_SZ", L"AudioDevice", REG_EXPAND_SZ, Text(L"x"), Field::AudioDevice, L""},
      {"AudioDevice as binary", L"AudioDevice", REG_BINARY, Text(L"x"), Field::AudioDevice, L""},
      {"AudioDevice as a DWORD", L"AudioDevice", REG_DWORD, Dword(0x41), Field::AudioDevice, L""},
      {"SaveFolder text", L"SaveFolder", REG_SZ, Text(L"C:\\Videos"), Field::SaveFolder, L"C:\\Videos"},
  };
  // Each case gets its own ScratchKey, so no value from an earlier case is present when the next
  // Load runs.
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchKey key;
    ASSERT_TRUE(key.SetRaw(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
    // The store is pointed at the scratch path under the current user instead of the product's
    // key, so the real settings are not touched.
    settings::ClientSettings s = ClientSettingsStore(HKEY_CURRENT_USER, key.path()).Load();
    EXPECT_EQ(Show(s, c.field), c.expected);
  }
}

TEST(ClientSettingsStore, EmptyKeyReadsDefaultsAndStartWritesOnlySaveFolder) {
  ScratchKey key;
  ScratchFolder videos;
  ClientSettingsStore store(HKEY_CURRENT_USER, key.path());

  // Every field falls back to its default when the key holds no values. Note that a decoderMode of
  // 0 here corresponds to a stored HwAccel of 1.
  settings::ClientSettings s = store.Load();
  EXPECT_EQ(s.connectedCount, 0u);
  EXPECT_EQ(s.audioDevice, L"");
  EXPECT_EQ(s.audioAuvra, 0u);
  EXPECT_FALSE(s.audioMute);
  EXPECT_EQ(s.decoderMode, 0);  // automatic hardware decoding
  EXPECT_EQ(s.language, 0u);
  EXPECT_EQ(s.latestNews, 0u);
  EXPECT_EQ(s.saveFolder, L"");
  EXPECT_TRUE(key.Exists());  // reading creates the key
  EXPECT_EQ(key.ValueCount(), 0);

  // With an unusable stored folder, EnsureSaveFolder writes the given folder and returns true.
  // Starting from an empty key, it writes exactly one value.
  EXPECT_TRUE(store.EnsureSaveFolder(videos.path()));
  EXPECT_EQ(key.ValueCount(), 1);
  EXPECT_EQ(store.Load().saveFolder, videos.path());
  // A folder that exists is left alone.
  EXPECT_FALSE(store.EnsureSaveFolder(L"C:\\elsewhere"));
  EXPECT_EQ(store.GetSaveFolder(), videos.path());
}

TEST(ClientSettingsStore, SaveFolderMustNameADirectory) {
  ScratchFolder dir;
  const std::wstring file = dir.WriteFile(L"not-a-folder.mp4", "x");
  struct Case {
    const char* what;
    std::wstring stored;
    std::wstring used;  // GetSaveFolder; empty: the default folder applies
    // True when EnsureSaveFolder finds the stored text unusable and writes the given folder in its
    // place.
    bool replacedAtStart;
  } cases[] = {
      {"an existing folder", dir.path(), dir.path(), false},
      {"trailing backslash dropped", dir.path() + L"\\", dir.path(), false},
      {"trailing slash dropped", dir.path() + L"/", dir.path(), false},
      {"a file is not a folder", file, L"", true},
      {"a deleted folder", dir.path() + L"\\gone", L"", true},
      {"empty", L"", L"", true},
      {"one character is used as it stands", L"\\", L"\\", false},
  };
  // GetSaveFolder drops one trailing separator and returns empty when the rest is not an existing
  // directory. A file, a deleted folder and the empty text all fall back to the default, and a
  // lone backslash is kept as it stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchKey key;
    ClientSettingsStore store(HKEY_CURRENT_USER, key.path());
    ASSERT_TRUE(store.SetSaveFolder(c.stored));
    EXPECT_EQ(store.GetSaveFolder(), c.used);
    EXPECT_EQ(store.EnsureSaveFolder(dir.path()), c.replacedAtStart);
    // Load shows either the replacement or the text exactly as stored, trailing separator
    // included, because only GetSaveFolder trims it.
    EXPECT_EQ(store.Load().saveFolder, c.replacedAtStart ? dir.path() : c.stored);
  }
}

// SetDecoderMode accepts -1..4 and rejects 5 and -2, and SetLanguage rejects 0x400, the first
// value beyond ten bits. A rejected call returns false, and the later Load still shows the
// accepted values.
TEST(ClientSettingsStore, SettersWriteInRangeValuesOnly) {
  ScratchKey key;
  ClientSettingsStore store(HKEY_CURRENT_USER, key.path());
  EXPECT_TRUE(store.SetDecoderMode(-1));
  EXPECT_FALSE(store.SetDecoderMode(5));
  EXPECT_FALSE(store.SetDecoderMode(-2));
  EXPECT_TRUE(store.SetConnectedCount(1));
  EXPECT_TRUE(store.SetLanguage(25));
  EXPECT_FALSE(store.SetLanguage(0x400));
  EXPECT_TRUE(store.SetLatestNews(8));
  // A single call stores the device text, the mute flag and the value that Load returns as
  // audioAuvra.
  EXPECT_TRUE(store.SetAudio(L"{0.0.0.00000000}.{abc}", true, 2));

  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(key.GetRaw(L"HwAccel", type, data));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  // Mode -1 is stored as HwAccel 0, a proper four-byte REG_DWORD.
  EXPECT_EQ(data, Dword(0));
  ASSERT_TRUE(key.GetRaw(L"AudioMute", type, data));
  // The mute flag true is stored as the DWORD 1.
  EXPECT_EQ(data, Dword(1));

  settings::ClientSettings s = store.Load();
  EXPECT_EQ(s.decoderMode, -1);
  EXPECT_EQ(s.connectedCount, 1u);
  EXPECT_EQ(s.language, 25u);
  EXPECT_EQ(s.latestNews, 8u);
  EXPECT_EQ(s.audioDevice, L"{0.0.0.00000000}.{abc}");
  EXPECT_TRUE(s.audioMute);
  EXPECT_EQ(s.audioAuvra, 2u);
}

// WriteDWORD replaces an existing value only when it is four bytes long, whatever its type. The
// 12-byte text stays and the call fails, while the 4-byte text "1" becomes a DWORD. With both
// flags true, the writer holds an open handle on the existing key.
TEST(CWinRegistry, WriteDwordLeavesValuesOfAnotherSizeAlone) {
  ScratchKey key;
  // 12 bytes are L"hello" and its NUL, and 4 bytes are L"1" and its NUL.
  ASSERT_TRUE(key.SetRaw(L"Long", REG_SZ, L"hello", 12));
  ASSERT_TRUE(key.SetRaw(L"Four", REG_SZ, L"1", 4));
  CWinRegistry writer(HKEY_CURRENT_USER, key.path().c_str(), true, true);
  ASSERT_TRUE(writer.IsOpen());

  EXPECT_FALSE(writer.WriteDWORD(L"Long", 1));
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(key.GetRaw(L"Long", type, data));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(data.size(), 12u);

  EXPECT_TRUE(writer.WriteDWORD(L"Four", 7));  // 4 bytes: replaced by a proper DWORD
  EXPECT_TRUE(writer.WriteDWORD(L"New", 9));
  DWORD v = 123;
  EXPECT_TRUE(writer.ReadDWORD(L"Four", v));
  EXPECT_EQ(v, 7u);
  v = 123;
  EXPECT_FALSE(writer.ReadDWORD(L"Long", v));  // a failed read keeps the old value
  EXPECT_EQ(v, 123u);
  std::wstring text = L"kept";
  // ReadString of a DWORD value fails and leaves the caller's text unchanged.
  EXPECT_FALSE(writer.ReadString(L"New", text));
  EXPECT_EQ(text, L"kept");
}

// With the last flag false no handle is kept, so IsOpen is false. With the third flag true, a
// write to a missing key fails without creating it, while with it false each call opens the
// existing key itself and succeeds.
TEST(CWinRegistry, WithoutAHandleEachCallOpensTheKey) {
  ScratchKey key;
  {
    CWinRegistry reg(HKEY_CURRENT_USER, key.path().c_str(), true, false);
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.WriteString(L"A", L"x"));  // the key does not exist and is not created
    EXPECT_FALSE(key.Exists());
  }
  ASSERT_TRUE(key.SetRaw(L"A", REG_SZ, L"x", 4));
  CWinRegistry reg(HKEY_CURRENT_USER, key.path().c_str(), false, false);
  EXPECT_TRUE(reg.WriteString(L"B", L"written"));
  std::wstring text;
  EXPECT_TRUE(reg.ReadString(L"B", text));
  EXPECT_EQ(text, L"written");
  EXPECT_TRUE(reg.DeleteValue(L"B"));
  // Deleting a value that is already gone reports failure.
  EXPECT_FALSE(reg.DeleteValue(L"B"));
}

TEST(AutoRun, ValueHoldsTheQuotedProgramPathAndSilentSwitch) {
  ScratchKey run;
  // Given a root, key and value name, AutoRun works on the scratch key instead of the user's Run
  // key.
  AutoRun autoRun(HKEY_CURRENT_USER, run.path(), L"Tavro");
  EXPECT_FALSE(autoRun.IsOn());
  EXPECT_FALSE(run.Exists());  // asking does not create the key

  const std::wstring program = L"C:\\Program Files (x86)\\Vendrix\\Tavro\\Tavro.exe";
  ASSERT_TRUE(autoRun.TurnOn(program));
  EXPECT_TRUE(autoRun.IsOn());
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_TRUE(run.GetRaw(L"Tavro", type, data));
  EXPECT_EQ(type, DWORD(REG_SZ));
  const std::wstring expected = L"\"C:\\Program Files (x86)\\Vendrix\\Tavro\\Tavro.exe\" /silent";
  EXPECT_EQ(data, Text(expected));  // terminating NUL included

  // Two bytes are a lone NUL unit, that is, an empty text.
  ASSERT_TRUE(run.SetRaw(L"Tavro", REG_SZ, L"", 2));
  EXPECT_FALSE(autoRun.IsOn());  // an empty text counts as off

  EXPECT_TRUE(autoRun.TurnOff());
  EXPECT_FALSE(run.GetRaw(L"Tavro", type, data));
  // TurnOff also succeeds when there is no value to delete, while TurnOn refuses an empty program
  // path.
  EXPECT_TRUE(autoRun.TurnOff());  // already off
  EXPECT_FALSE(autoRun.TurnOn(L""));
}

}  // namespace
