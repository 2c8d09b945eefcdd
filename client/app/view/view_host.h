// What the main view, the toolbar and the idle screen need from the
// application hub. The hub implements it and hands it to the view and the
// idle screen; tests implement it with recorders.
#pragma once

#include <windows.h>

#include <string>

class IKestraClient;

class ViewHost {
public:
  virtual ~ViewHost() = default;

  // The phone-link client, or null when start-up failed.
  virtual IKestraClient* Client() = 0;

  // Recording and snapshots, with the hub's file names and sounds.
  virtual bool StartRecord() = 0;
  virtual bool StopRecord() = 0;
  virtual bool Snapshot() = 0;
  virtual bool IsRecording() = 0;

  // The connected phone's name, empty when none.
  virtual std::wstring PhoneName() = 0;

  enum class Sound { Snapshot, RecordStart, RecordStop };
  // Full path of a sound file next to the program, empty when it is missing.
  virtual std::wstring SoundPath(Sound sound) = 0;

  // The tray icon's menu, at a screen position.
  virtual void ShowSettingsMenu(POINT at) = 0;
  // Resizes the main window to the phone's picture (no black bars).
  virtual void FitToVideo() = 0;
};
