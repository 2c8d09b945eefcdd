// Texts of the driver cameras' renaming: the display names, the device
// instance ids of the camera driver's devices and the device-class registry
// key that holds a camera's name. Pure text handling, no Windows header: the
// instance ids come from SetupAPI, which reads them from the registry.
#pragma once

#include <string>
#include <string_view>

namespace devices {

// The driver's devices in SetupAPI: the manufacturer and the service.
inline constexpr std::wstring_view kMaker = L"Vendrix";
inline constexpr std::wstring_view kService = L"Tavro";

// The only camera's name; with several, the n-th (from 1) is "<plain> #n".
inline constexpr std::wstring_view kPlainCameraName = L"Vendrix Tavro";
std::wstring NumberedCameraName(int number);

// ASCII letters compared without regard to case; every other unit exactly.
bool EqualsAsciiNoCase(std::wstring_view a, std::wstring_view b);

// A device instance id of the camera driver: "ROOT\IMAGE\" (any case) and
// exactly four decimal digits, nothing before or after. Gives the four
// digits; false for anything else (a USB webcam's id included).
bool ParseImageInstanceId(std::wstring_view instanceId, std::wstring* digits);

// The key under HKEY_LOCAL_MACHINE of the kernel-streaming capture interface
// of device ROOT\IMAGE\<digits>, whose "FriendlyName" value camera
// applications list.
std::wstring CaptureInterfaceKey(std::wstring_view digits);

}  // namespace devices
