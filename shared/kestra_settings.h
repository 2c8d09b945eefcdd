// The camera source's setting indexes and values, shared by the client, the
// camera source library and its property page.
//
//   KestraSettingIndex  the index of IKestraSource::GetSetting / SetSetting
//   KestraColorFormat   which output formats the camera offers
//   KestraScaleMode     how a frame of another size is fitted to the output
//
// Pure C++ (no windows.h).
#pragma once

enum KestraSettingIndex {
  KestraSettingWidth = 0,
  KestraSettingHeight = 1,
  KestraSettingFrameInterval = 2,  // 100 ns units
  KestraSettingColorFormat = 3,
  KestraSettingScaleMode = 4,
  KestraSettingFixedRate = 5,
  KestraSettingNotifyWindow = 6,  // set only: the client's main window
  KestraSettingReload = 7,        // set only: reload the stored record
};

enum KestraColorFormat {
  KestraColorAll = 0,  // RGB24, RGB32 and YUY2
  KestraColorRGB24 = 1,
  KestraColorRGB32 = 2,
  KestraColorYUY2 = 3,
};

enum KestraScaleMode {
  KestraScaleFit = 0,      // letterbox
  KestraScaleFill = 1,     // crop
  KestraScaleStretch = 2,
};
