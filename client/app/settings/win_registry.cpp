/*
 * CWinRegistry wraps one registry key. Built with openNow, it creates or opens the key and keeps
 * that handle; otherwise each read, write or delete opens the key for that call alone through
 * CallKey and closes it afterwards. Reads go through ReadRaw, which fetches a value's type and
 * bytes, and the settings decoders then reject a wrong type or size. ClientSettingsStore makes a
 * short-lived reader or writer on its root and key for each operation, so no handle outlives one
 * call. AutoRun does the same on the Run key.
 */
#include "client/app/settings/win_registry.h"

#include <optional>
#include <utility>

// The object's handle when it holds one, else a key opened for one call.
class CWinRegistry::CallKey {
public:
  // Opens the key only when the wrapper holds no handle, with the access this call asks for; only
  // a successful open sets owned_.
  CallKey(const CWinRegistry& reg, REGSAM access) : key_(reg.key_) {
    if (key_ == nullptr && RegOpenKeyExW(reg.root_, reg.subKey_.c_str(), 0, access, &key_) == ERROR_SUCCESS) {
      owned_ = true;
    }
  }
  // Closes only a handle this object opened itself; the wrapper's own handle is closed by the
  // CWinRegistry destructor.
  ~CallKey() {
    if (owned_) RegCloseKey(key_);
  }
  CallKey(const CallKey&) = delete;
  CallKey& operator=(const CallKey&) = delete;

  HKEY get() const { return key_; }

private:
  HKEY key_ = nullptr;
  bool owned_ = false;
};

CWinRegistry::CWinRegistry(HKEY root, const wchar_t* subKey, bool writable, bool openNow)
    : root_(root), subKey_(subKey ? subKey : L"") {
  if (!openNow) return;
  // RegCreateKeyExW opens an existing key or creates a missing one, so a reader built with openNow
  // also creates the key; writable adds creating subkeys and setting values to read access.
  REGSAM access = writable ? (KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) : KEY_READ;
  HKEY key = nullptr;
  if (RegCreateKeyExW(root_, subKey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    key_ = key;
  }
}

CWinRegistry::~CWinRegistry() {
  if (key_ != nullptr) RegCloseKey(key_);
}

bool CWinRegistry::ReadRaw(const wchar_t* name, DWORD& type, std::vector<uint8_t>& data) {
  CallKey key(*this, KEY_QUERY_VALUE);
  if (key.get() == nullptr) return false;
  // The value may grow between asking its size and reading it: ask again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size; the second call reads into a
    // buffer of that size.
    LONG r = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) return false;
    data.resize(size);
    // A zero-size value leaves the vector empty, so null is passed explicitly; on success size
    // holds the bytes actually written, which can be fewer than the buffer.
    r = RegQueryValueExW(key.get(), name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
    if (r == ERROR_SUCCESS) {
      data.resize(size);
      return true;
    }
    // ERROR_MORE_DATA means the value grew between the two calls, so the loop asks again; after
    // four such attempts the read fails.
    if (r != ERROR_MORE_DATA) return false;
  }
  return false;
}

bool CWinRegistry::ReadDWORD(const wchar_t* name, DWORD& value) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (!ReadRaw(name, type, data)) return false;
  // DecodeDword checks type and size, so an 8-byte REG_DWORD or a REG_SZ "1" fails here and leaves
  // value as it was.
  std::optional<uint32_t> v = settings::DecodeDword(type, data.data(), data.size());
  if (!v) return false;
  value = *v;
  return true;
}

bool CWinRegistry::ReadString(const wchar_t* name, std::wstring& value) {
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (!ReadRaw(name, type, data)) return false;
  std::optional<std::wstring> v = settings::DecodeString(type, data.data(), data.size());
  if (!v) return false;
  value = std::move(*v);
  return true;
}

bool CWinRegistry::WriteDWORD(const wchar_t* name, DWORD value) {
  CallKey key(*this, KEY_ALL_ACCESS);
  if (key.get() == nullptr) return false;
  DWORD size = 0;
  // Asks only for the size. ERROR_FILE_NOT_FOUND means the value is absent and may be created; any
  // other error stops the write.
  LONG r = RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &size);
  if (r == ERROR_SUCCESS) {
    if (size != sizeof(DWORD)) return false;  // someone else's data: leave it
  } else if (r != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
         ERROR_SUCCESS;
}

bool CWinRegistry::WriteString(const wchar_t* name, const wchar_t* text) {
  CallKey key(*this, KEY_ALL_ACCESS);
  if (key.get() == nullptr) return false;
  if (text == nullptr) text = L"";
  // The byte count includes the terminating NUL, so "ab" gives (2 + 1) * sizeof(wchar_t) bytes,
  // which is 6 with a 2-byte wchar_t; a count above MAXDWORD is refused because RegSetValueExW
  // takes a DWORD size.
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  if (bytes > MAXDWORD) return false;
  return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
}

bool CWinRegistry::DeleteValue(const wchar_t* name) {
  CallKey key(*this, KEY_ALL_ACCESS);
  if (key.get() == nullptr) return false;
  return RegDeleteValueW(key.get(), name) == ERROR_SUCCESS;
}

bool IsExistingDirectory(const std::wstring& path) {
  if (path.empty()) return false;
  // INVALID_FILE_ATTRIBUTES covers a missing path or one that cannot be queried; a regular file
  // passes that test but lacks the directory bit.
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// --- ClientSettingsStore -------------------------------------------------------

namespace {

std::optional<uint32_t> ReadDword(CWinRegistry& reg, const wchar_t* name) {
  DWORD v = 0;
  if (!reg.ReadDWORD(name, v)) return std::nullopt;
  return v;
}

// An absent, unreadable or out-of-range value becomes the setting's default through
// ValueOrDefault.
uint32_t ReadSetting(CWinRegistry& reg, const settings::DwordSetting& setting) {
  return settings::ValueOrDefault(setting, ReadDword(reg, setting.name));
}

}  // namespace

ClientSettingsStore::ClientSettingsStore(HKEY root, std::wstring key) : root_(root), key_(std::move(key)) {}

settings::ClientSettings ClientSettingsStore::Load() const {
  settings::ClientSettings s;
  // A single reader built with openNow, so all the reads below share one handle; a read that fails
  // leaves its field at the ClientSettings default.
  CWinRegistry reader(root_, key_.c_str(), false, true);
  s.connectedCount = ReadSetting(reader, settings::kConnectedCount);
  reader.ReadString(settings::kAudioDevice, s.audioDevice);
  s.audioAuvra = ReadSetting(reader, settings::kAudioAuvra);
  s.audioMute = ReadSetting(reader, settings::kAudioMute) != 0;
  // HwAccel 0..5 maps to decoder mode -1..4; the default 1 becomes 0, automatic hardware.
  s.decoderMode = settings::DecoderModeFromHwAccel(ReadSetting(reader, settings::kHwAccel));
  s.language = ReadSetting(reader, settings::kLanguage);
  s.latestNews = ReadSetting(reader, settings::kLatestNews);
  reader.ReadString(settings::kSaveFolder, s.saveFolder);
  return s;
}

std::wstring ClientSettingsStore::GetSaveFolder() const {
  std::wstring folder;
  CWinRegistry reader(root_, key_.c_str(), false, true);
  if (!reader.ReadString(settings::kSaveFolder, folder)) return std::wstring();
  // Trimming comes before the existence check: a stored "D:\Videos\" becomes "D:\Videos" and only
  // then goes to GetFileAttributesW.
  folder = settings::TrimSaveFolder(std::move(folder));
  if (!IsExistingDirectory(folder)) return std::wstring();
  return folder;
}

bool ClientSettingsStore::EnsureSaveFolder(const std::wstring& defaultFolder) const {
  // Writes nothing when a usable folder is already stored or there is no default; a stored folder
  // that no longer exists counts as unusable and is replaced.
  if (!GetSaveFolder().empty() || defaultFolder.empty()) return false;
  return SetSaveFolder(defaultFolder);
}

bool ClientSettingsStore::WriteDword(const settings::DwordSetting& setting, uint32_t value) const {
  // The range is checked before the key is opened, so an out-of-range value never reaches the
  // registry.
  if (value > setting.maxValue) return false;
  CWinRegistry writer(root_, key_.c_str(), true, true);
  return writer.WriteDWORD(setting.name, value);
}

bool ClientSettingsStore::SetConnectedCount(uint32_t count) const {
  return WriteDword(settings::kConnectedCount, count);
}

bool ClientSettingsStore::SetDecoderMode(int decoderMode) const {
  if (!settings::IsValidDecoderMode(decoderMode)) return false;
  // Mode -1..4 is stored as HwAccel 0..5; mode 2 writes 3.
  return WriteDword(settings::kHwAccel, static_cast<uint32_t>(decoderMode + 1));
}

bool ClientSettingsStore::SetAudio(const std::wstring& endpointId, bool mute, uint32_t virtualMic) const {
  // Only the microphone number is range-checked; mute is stored as 0 or 1.
  if (virtualMic > settings::kAudioAuvra.maxValue) return false;
  CWinRegistry writer(root_, key_.c_str(), true, true);
  bool ok = writer.WriteString(settings::kAudioDevice, endpointId.c_str());
  // Every write is tried even after an earlier one fails, because `&& ok` keeps the write on the
  // left and it is never skipped; the result is true only when all three succeeded.
  ok = writer.WriteDWORD(settings::kAudioAuvra.name, virtualMic) && ok;
  ok = writer.WriteDWORD(settings::kAudioMute.name, mute ? 1 : 0) && ok;
  return ok;
}

bool ClientSettingsStore::SetLanguage(uint32_t primaryLanguageId) const {
  return WriteDword(settings::kLanguage, primaryLanguageId);
}

bool ClientSettingsStore::SetLatestNews(uint32_t newsId) const {
  return WriteDword(settings::kLatestNews, newsId);
}

bool ClientSettingsStore::SetSaveFolder(const std::wstring& folder) const {
  CWinRegistry writer(root_, key_.c_str(), true, true);
  return writer.WriteString(settings::kSaveFolder, folder.c_str());
}

// --- AutoRun ---------------------------------------------------------------------

AutoRun::AutoRun(HKEY root, std::wstring runKey, std::wstring valueName)
    : root_(root), runKey_(std::move(runKey)), valueName_(std::move(valueName)) {}

bool AutoRun::IsOn() const {
  // openNow is false, so no key is created: ReadString opens the Run key for this read only, and a
  // missing key reads as off.
  CWinRegistry reader(root_, runKey_.c_str(), false, false);
  std::wstring text;
  return reader.ReadString(valueName_.c_str(), text) && !text.empty();
}

bool AutoRun::TurnOn(const std::wstring& programPath) const {
  // An empty path writes nothing and returns false.
  if (programPath.empty()) return false;
  CWinRegistry writer(root_, runKey_.c_str(), true, true);
  return writer.WriteString(valueName_.c_str(), settings::AutoRunCommand(programPath).c_str());
}

bool AutoRun::TurnOff() const {
  CWinRegistry writer(root_, runKey_.c_str(), true, true);
  if (writer.DeleteValue(valueName_.c_str())) return true;
  // Already off when the value is not there (the key is open for reading).
  DWORD type = 0;
  std::vector<uint8_t> data;
  // IsOpen must hold, so that a key that could not be opened is not taken for a missing value;
  // when it holds, a failed ReadRaw means the value is gone and the call reports success.
  return writer.IsOpen() && !writer.ReadRaw(valueName_.c_str(), type, data);
}
