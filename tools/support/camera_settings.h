// The camera "Tavro"'s stored settings changed for one run of a measuring
// tool and put back afterwards (header only). The settings are read by every
// camera filter made after the change, in any process.
//
//   CameraSettingsForRun camera;
//   camera.Set(KestraSettingColorFormat, KestraColorAll);   // false: not registered
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <utility>
#include <vector>

#include "shared/ikestra_source.h"
#include "shared/kestra_source_ids.h"

class CameraSettingsForRun {
public:
  CameraSettingsForRun() = default;
  CameraSettingsForRun(const CameraSettingsForRun&) = delete;
  CameraSettingsForRun& operator=(const CameraSettingsForRun&) = delete;
  ~CameraSettingsForRun() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) source_->SetSetting(it->first, it->second);
  }

  bool Set(int index, int value) {
    if (!source_ && FAILED(CoCreateInstance(CLSID_KestraSource, nullptr, CLSCTX_INPROC_SERVER, IID_IKestraSource,
                                            reinterpret_cast<void**>(source_.GetAddressOf())))) {
      return false;
    }
    int old = 0;
    if (FAILED(source_->GetSetting(index, &old))) return false;
    saved_.emplace_back(index, old);
    return SUCCEEDED(source_->SetSetting(index, value));
  }

private:
  Microsoft::WRL::ComPtr<IKestraSource> source_;
  std::vector<std::pair<int, int>> saved_;
};
