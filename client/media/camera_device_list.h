// The camera devices of the virtual camera driver.
//
// A driver camera is defined in shared/driver_cameras.h. Start-up makes one
// CameraDeviceList: its count fixes how many instances of the program may
// run side by side; Refresh gives every driver camera its display name
// through the driver; the elevated "/rename" run writes the names into the
// devices' SetupAPI properties and the device registry.
//
// Renaming touches nothing but the driver's own devices: a device is renamed
// only after it was opened again by its instance id and found to be the
// driver's (manufacturer "Vendrix", service "Tavro"), and the registry key
// is an existing one of a ROOT\IMAGE\dddd device.
//
// UI thread only, with COM initialised (single-threaded apartment).
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <strmif.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/media/setup_devices.h"

// One SetupAPI device of the camera driver.
struct SetupDeviceRecord {
  std::wstring description;   // SPDRP_DEVICEDESC
  std::wstring friendlyName;  // SPDRP_FRIENDLYNAME
  std::wstring driver;        // SPDRP_DRIVER
  std::wstring service;       // SPDRP_SERVICE
  std::wstring classGuid;     // SPDRP_CLASSGUID
  std::wstring instanceId;    // e.g. ROOT\IMAGE\0001
  SP_DEVINFO_DATA deviceInfo = {};
  uint32_t index = 0;         // member index in the Image class's present devices
};

class CameraDeviceList {
public:
  // Counts the driver cameras (count). `setup` serves the SetupAPI calls.
  explicit CameraDeviceList(SetupDeviceApi& setup = SystemSetupDeviceApi());
  CameraDeviceList(const CameraDeviceList&) = delete;
  CameraDeviceList& operator=(const CameraDeviceList&) = delete;

  // Driver cameras present at construction; never updated.
  const int count;

  static int CountDevices();

  // Lists the driver cameras' FriendlyNames (Names()) and, with setNames,
  // sends KSPROPERTY_KESTRA_NAME to each camera not yet called by its
  // display name ("Vendrix Tavro" when count is 1, else "Vendrix Tavro #n"
  // in enumeration order). True when at least one camera was listed.
  bool Refresh(bool setNames);

  // The device number in the moniker's "DevicePath" (root#image#dddd);
  // 0 when there is none.
  static uint32_t ParseDeviceNumber(IPropertyBag* bag);

  // Appends the records of the driver's present Image-class devices; true
  // when the record list is not empty afterwards.
  bool CollectSetupDevices();
  // Whether the SetupAPI names must be written (see the .cpp).
  bool NeedsRename() const;
  // Writes the display names of all records; failures are passed over.
  void RenameDevices();
  // One record's device description and friendly name (those it has).
  bool RenameInSetupApi(int index, const wchar_t* name);
  // One record's "FriendlyName" under its capture interface's registry key.
  bool RenameInRegistry(int index, const wchar_t* name);

  const std::vector<std::wstring>& Names() const { return names_; }
  const std::vector<SetupDeviceRecord>& Records() const { return records_; }

private:
  SetupDeviceApi& setup_;
  std::vector<std::wstring> names_;
  std::vector<SetupDeviceRecord> records_;
};
