// The SetupAPI calls that the driver cameras' renaming makes, behind one
// small interface. The program uses the system's setupapi.dll; tests hand in
// a table of devices, since no Image-class device of the camera driver can
// be installed on a test machine without the driver.
//
// Each operation mirrors the SetupAPI function of the same name (without the
// SetupDi prefix and W suffix): same arguments, same results, the failure's
// code in GetLastError.
#pragma once

#include <windows.h>
#include <setupapi.h>

class SetupDeviceApi {
public:
  virtual ~SetupDeviceApi() = default;

  virtual HDEVINFO GetClassDevs(const GUID* setupClass, const wchar_t* enumerator, HWND parent, DWORD flags) = 0;
  virtual HDEVINFO CreateDeviceInfoList(const GUID* setupClass, HWND parent) = 0;
  virtual BOOL OpenDeviceInfo(HDEVINFO set, const wchar_t* instanceId, HWND parent, DWORD flags,
                              SP_DEVINFO_DATA* device) = 0;
  virtual BOOL EnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) = 0;
  virtual BOOL GetDeviceInstanceId(HDEVINFO set, SP_DEVINFO_DATA* device, wchar_t* id, DWORD chars,
                                   DWORD* required) = 0;
  virtual BOOL GetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                         BYTE* buffer, DWORD bytes, DWORD* required) = 0;
  virtual BOOL SetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                         const BYTE* buffer, DWORD bytes) = 0;
  virtual BOOL DestroyDeviceInfoList(HDEVINFO set) = 0;
};

// The system's SetupAPI; one object for the process.
SetupDeviceApi& SystemSetupDeviceApi();
