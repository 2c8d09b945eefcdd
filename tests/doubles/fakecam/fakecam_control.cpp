/*
 * Installs and removes test cameras by writing a COM class under HKEY_CLASSES_ROOT and registering
 * a filter in the video input device category through IFilterMapper2, and gives access to each
 * camera's shared state. A camera number up to 0xffff goes into the last two bytes of a base
 * CLSID, and as four padded digits into its instance name and default device path, so
 * NumberFromClsid can recover it; RemoveAllCameras relies on that to find its own cameras.
 * InstallCamera first removes any camera with the same number, then writes the class key,
 * registers the filter, adds DevicePath under the new instance key and, if the camera opens,
 * resets its state. Each Camera method holds SharedState::Lock while it touches FakeCamState.
 */
#include "tests/doubles/fakecam/fakecam_control.h"

#include <dshow.h>
#include <uuids.h>

#include <cstring>

namespace fakecam {

// Given as devicePath, this makes InstallCamera write no DevicePath value; an empty devicePath
// gets the default path instead.
const wchar_t kNoDevicePath[] = L"<none>";

namespace {

// {C3E1A7B2-4D5F-4E60-8A71-92B3C4D5xxxx}
constexpr CLSID kClsidBase = {0xc3e1a7b2, 0x4d5f, 0x4e60, {0x8a, 0x71, 0x92, 0xb3, 0xc4, 0xd5, 0x00, 0x00}};
// Parent of the cameras' instance keys: InstallCamera opens its camera's key here after the mapper
// registers it, and RemoveAllCameras enumerates it.
constexpr wchar_t kCategoryInstances[] =
    L"CLSID\\{860BB310-5D01-11d0-BD3B-00A0C911CE86}\\Instance";

// A braced GUID text fits well within 64 characters; if the call fails, the zeroed buffer gives an
// empty text.
std::wstring GuidText(REFGUID g) {
  wchar_t text[64] = {};
  StringFromGUID2(g, text, 64);
  return text;
}

// The byte count includes the terminating null, as REG_SZ data expects.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
}

// %04u
std::wstring FourDigits(uint32_t n) {
  std::wstring digits = std::to_wstring(n);
  // Pads with leading zeros to four digits and keeps longer numbers whole: 7 gives "0007", while
  // 12345 stays "12345".
  return digits.size() < 4 ? std::wstring(4 - digits.size(), L'0') + digits : digits;
}

// A failed mapper creation returns its HRESULT without calling body; the plain function pointer is
// why each caller passes its data through arg.
HRESULT WithMapper(HRESULT (*body)(IFilterMapper2*, const void*), const void* arg) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = body(mapper, arg);
  mapper->Release();
  return hr;
}

}  // namespace

// Only the low 16 bits survive: 0x0102 puts 0x01 in Data4[6] and 0x02 in Data4[7], and 0x10102
// would give the same CLSID, which is why InstallCamera rejects numbers above 0xffff.
CLSID CameraClsid(uint32_t number) {
  CLSID c = kClsidBase;
  c.Data4[6] = BYTE(number >> 8);
  c.Data4[7] = BYTE(number);
  return c;
}

// The two number bytes are zeroed before the comparison, so a CLSID that differs anywhere else is
// refused.
bool NumberFromClsid(REFCLSID clsid, uint32_t* number) {
  CLSID base = clsid;
  base.Data4[6] = 0;
  base.Data4[7] = 0;
  if (!IsEqualGUID(base, kClsidBase)) return false;
  if (number) *number = (uint32_t(clsid.Data4[6]) << 8) | clsid.Data4[7];
  return true;
}

std::wstring DefaultDevicePath(uint32_t number) {
  return L"\\\\?\\root#image#" + FourDigits(number) + L"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

std::wstring InstanceName(uint32_t number) { return L"TavroFakeCam" + FourDigits(number); }

// fakecam.ax next to the running executable; if the path has no separator, the result is the bare
// file name.
std::wstring DefaultDllPath() {
  wchar_t exe[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // n is the count that GetModuleFileNameW copied, so the string stops before the null.
  std::wstring dir(exe, n);
  size_t slash = dir.find_last_of(L"\\/");
  dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
  return dir + L"fakecam.ax";
}

HRESULT InstallCamera(const CameraSetup& spec) {
  if (spec.number > 0xffff) return E_INVALIDARG;
  // Removing first means a reinstall keeps nothing from an earlier camera with the same number.
  RemoveCamera(spec.number);
  const CLSID clsid = CameraClsid(spec.number);
  const std::wstring classKey = L"CLSID\\" + GuidText(clsid);

  // The COM class.
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  SetString(key, nullptr, L"Tavro stand-in camera " + std::to_wstring(spec.number));
  // Copied into a DWORD so its address can be written as REG_DWORD data.
  DWORD kind = spec.kind;
  RegSetValueExW(key, L"FakeCamKind", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kind), sizeof kind);
  HKEY server = nullptr;
  rc = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr);
  // The class key is closed before the result is checked, so both paths release it.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  SetString(server, nullptr, spec.dllPath.empty() ? DefaultDllPath() : spec.dllPath);
  SetString(server, L"ThreadingModel", L"Both");
  RegCloseKey(server);

  // The video input device, as the filter mapper registers it.
  struct Args {
    const CLSID* clsid;
    const wchar_t* name;
    const wchar_t* instance;
  };
  const std::wstring instance = InstanceName(spec.number);
  Args args{&clsid, spec.friendlyName.c_str(), instance.c_str()};
  HRESULT hr = WithMapper(
      [](IFilterMapper2* mapper, const void* p) -> HRESULT {
        const Args* a = static_cast<const Args*>(p);
        REGPINTYPES type = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
        REGFILTERPINS2 pin = {};
        pin.dwFlags = REG_PINFLAG_B_OUTPUT;
        pin.cInstances = 1;
        pin.nMediaTypes = 1;
        pin.lpMediaType = &type;
        pin.clsPinCategory = &PIN_CATEGORY_CAPTURE;
        REGFILTER2 filter = {};
        filter.dwVersion = 2;
        filter.dwMerit = MERIT_DO_NOT_USE;
        filter.cPins2 = 1;
        filter.rgPins2 = &pin;
        return mapper->RegisterFilter(*a->clsid, a->name, nullptr, &CLSID_VideoInputDeviceCategory, a->instance,
                                      &filter);
      },
      &args);
  if (FAILED(hr)) return hr;

  // The instance key must exist by now; if it does not, the install fails even though the class
  // and filter were written.
  const std::wstring deviceKey = std::wstring(kCategoryInstances) + L"\\" + instance;
  rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, deviceKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  if (spec.devicePath != kNoDevicePath) {
    SetString(key, L"DevicePath", spec.devicePath.empty() ? DefaultDevicePath(spec.number) : spec.devicePath);
  }
  RegCloseKey(key);

  Camera camera;
  // The state is reset only if the camera opens; either way the install reports S_OK.
  if (camera.Open(spec.number)) camera.Reset();
  return S_OK;
}

// Failures are ignored and S_OK is returned; the two tree deletions remove whatever keys the
// mapper left.
HRESULT RemoveCamera(uint32_t number) {
  const CLSID clsid = CameraClsid(number);
  struct Args {
    const CLSID* clsid;
    const wchar_t* instance;
  };
  const std::wstring instance = InstanceName(number);
  Args args{&clsid, instance.c_str()};
  WithMapper(
      [](IFilterMapper2* mapper, const void* p) -> HRESULT {
        const Args* a = static_cast<const Args*>(p);
        return mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, a->instance, *a->clsid);
      },
      &args);
  // Whatever the mapper left behind.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(kCategoryInstances) + L"\\" + instance).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(clsid)).c_str());
  return S_OK;
}

void RemoveAllCameras() {
  HKEY key = nullptr;
  std::vector<uint32_t> numbers;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kCategoryInstances, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD len = 256;
      if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      wchar_t clsidText[64] = {};
      // One wchar_t is held back, so the zeroed buffer stays null-terminated even when the value
      // fills the rest.
      DWORD bytes = sizeof clsidText - sizeof(wchar_t);
      CLSID clsid;
      uint32_t number;
      // Only instances whose CLSID text parses and matches the base are collected; other devices
      // in the category are left alone.
      if (RegGetValueW(key, name, L"CLSID", RRF_RT_REG_SZ, nullptr, clsidText, &bytes) == ERROR_SUCCESS &&
          SUCCEEDED(CLSIDFromString(clsidText, &clsid)) && NumberFromClsid(clsid, &number)) {
        numbers.push_back(number);
      }
    }
    RegCloseKey(key);
  }
  // Numbers are gathered and the key closed before any removal, so no subkey is deleted while the
  // enumeration is still running.
  for (uint32_t n : numbers) RemoveCamera(n);
}

FakeCamState Camera::Read() const {
  SharedState::Lock lock(shared_);
  return *shared_.State();
}

// Copies frameStored bytes while holding the lock, so the frame cannot change during the copy.
std::vector<uint8_t> Camera::LastFrame() const {
  SharedState::Lock lock(shared_);
  const uint8_t* p = shared_.Frame();
  return std::vector<uint8_t>(p, p + shared_.State()->frameStored);
}

// Zeroes the whole state, then restores runningPins and writes the header fields, -1 in
// inUseOverride and a 640 x 480, 30 format.
void Camera::Reset() {
  SharedState::Lock lock(shared_);
  FakeCamState* st = shared_.State();
  uint32_t running = st->runningPins;
  std::memset(st, 0, sizeof *st);
  st->magic = kMagic;
  st->version = kVersion;
  st->number = shared_.Number();
  st->inUseOverride = -1;
  st->runningPins = running;
  st->format = KestraFormatRecord{640, 480, 30};
}

void Camera::SetInUse(int32_t value) {
  SharedState::Lock lock(shared_);
  shared_.State()->inUseOverride = value;
}

void Camera::ForceResult(uint32_t id, HRESULT hr) {
  // Ids at or past kMaxPropertyId are dropped before the lock is taken.
  if (id >= kMaxPropertyId) return;
  SharedState::Lock lock(shared_);
  shared_.State()->forcedResult[id] = hr;
}

void Camera::SetFormat(const KestraFormatRecord& format) {
  SharedState::Lock lock(shared_);
  shared_.State()->format = format;
}

}  // namespace fakecam
