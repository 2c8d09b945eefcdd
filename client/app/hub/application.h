// The application hub, CApplication: the one object through which the
// windows reach the phone-link client and the stored settings, and the one
// place where the client's real objects are made and wired together (the
// client, the main frame and its parts).
//
//   - paths: the program, its folder, the sounds, the data folder and the
//     default save folder (My Videos\Tavro);
//   - the settings: loaded at construction (the default audio endpoint when
//     none is stored, the user's UI language when none is chosen) and
//     written when the user changes them;
//   - start-up and clean-up of the phone link (from the main frame);
//   - the link's four callbacks: their work runs on the UI thread, through
//     the UI-thread dispatcher or as messages to the main frame; every hub
//     value that the UI thread reads is written there too;
//   - recordings and snapshots with names that never overwrite a file;
//   - audio output, hardware decoding, language, autostart, update page;
//   - the tray (NotificationTray, through TrayPart and HubTrayHost) and its
//     dialogs;
//   - the latest-news check (LatestNews): started by the frame, its balloon
//     queued to the UI thread for the tray, a click on it opens the item and
//     stores its id; stopped (and waited for, briefly) at clean-up.
//
// Exit order (Cleanup): the callbacks are emptied and the dispatcher is shut
// down before the client is stopped, so that a link thread waiting for UI
// work returns at once instead of blocking Stop, which waits for it.
//
// One process-wide instance (GetInstance), made on the UI thread; tests
// make their own with a replaced environment. Everything but the four
// callbacks runs on the UI thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "client/app/frame/frame_host.h"
#include "client/app/hub/capture_names.h"
#include "client/app/news/latest_news.h"
#include "client/app/settings/win_registry.h"
#include "client/app/view/view_host.h"

class CMainFrame;
class NotificationTray;
class TrayHost;
class UIDispatcher;

// What the hub uses from the system; tests replace parts of it.
struct ApplicationEnvironment {
  HKEY settingsRoot = HKEY_CURRENT_USER;
  std::wstring settingsKey;  // empty: the client's key
  std::wstring runKey;       // empty: the user's Run key
  // Makes the phone-link client (CreateKestraClient when empty).
  std::function<void(IKestraClient** client, HRESULT* result, int index, int count)> createClient;
  // The dispatcher of the UI thread (the process's when null).
  UIDispatcher* dispatcher = nullptr;
  // Shows a file selected in Explorer; opens a link in the browser.
  std::function<void(const std::wstring& path)> reveal;
  std::function<void(const std::wstring& link)> open;
  // The first port the phone link serves on (plus the instance index).
  unsigned port = 5895;
  // The frame's parts (the hub's own when null: the main view, the idle
  // screen).
  FrameView* view = nullptr;
  FrameIdleScreen* idle = nullptr;
  FrameTray* tray = nullptr;
  // The tray icon behind the hub's own tray part (the process's when null).
  NotificationTray* notificationTray = nullptr;
  // The latest-news check: where and when it asks, and whether this start
  // checks (empty: one start in five, at random).
  NewsOptions news;
  std::function<bool()> drawNewsCheck;
  // Whether the computer is online (empty: as WinINet reports it).
  std::function<bool()> isOnline;
};

class CApplication : public FrameApplication {
public:
  using Environment = ApplicationEnvironment;

  static CApplication& GetInstance();

  CApplication() : CApplication(Environment()) {}
  explicit CApplication(Environment environment);
  // Deletes a client that is still present.
  ~CApplication() override;
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Start-up: the instance this process is.
  void SetInstance(int index, int count);
  // Makes the main frame with its parts; creating it starts the application.
  HWND CreateMainFrame(const SIZE& size);
  // Frees the frame object (its window is gone).
  void ReleaseFrame();

  // FrameApplication.
  bool Startup() override;
  void Cleanup() override;
  IKestraClient* Client() override { return client_.get(); }
  int InstanceIndex() const override { return instanceIndex_; }
  int InstanceCount() const override { return instanceCount_; }
  void OpenUpdatePage(int pcVersion, int phoneVersion) override;
  void StartNewsThread() override;
  void OpenLatestNews();

  // The link's callbacks (link threads).
  void OnDeviceName(const wchar_t* name);
  void OnConnected(bool connected);
  void OnProtocolError(int pcVersion, int phoneVersion);
  void OnPhoneCommand(int command);

  bool StartRecord();
  // True also when nothing was recording.
  bool StopRecord();
  bool Snapshot();
  // The stored save folder when it is usable, else empty.
  std::wstring GetSaveFolder() const;

  void SetAudioDevice(const std::wstring& endpointId, bool mute, int virtualMic);
  void SetHwAccel(int decoderMode);
  void SetLanguage(unsigned languageId, bool save);
  bool IsAutoRun();
  void SetAutoRun(bool on);

  // Read by the windows.
  const std::wstring& ProgramPath() const { return programPath_; }
  const std::wstring& ProgramFolder() const { return programFolder_; }
  const std::wstring& DataFolder() const { return dataFolder_; }
  const std::wstring& DefaultSaveFolder() const { return defaultSaveFolder_; }
  const std::wstring& SnapshotSound() const { return snapshotSound_; }
  const std::wstring& RecordStartSound() const { return recordStartSound_; }
  const std::wstring& RecordStopSound() const { return recordStopSound_; }
  const std::wstring& PhoneName() const { return phoneName_; }
  // The client's settings in the registry.
  ClientSettingsStore SettingsStore() const { return ClientSettingsStore(env_.settingsRoot, env_.settingsKey); }
  const std::wstring& AudioDevice() const { return audioDevice_; }
  bool AudioMute() const { return audioMute_; }
  int AudioVirtualMic() const { return audioVirtualMic_; }
  bool IsRecording() const { return recording_; }
  const std::wstring& RecordingPath() const { return recordingPath_; }
  unsigned Language() const { return language_; }
  int DecoderMode() const { return decoderMode_; }
  uint32_t ConnectedCount() const { return connectedCount_; }
  // The newest news item known: the stored one, or one found in this start.
  uint32_t NewsId() const { return news_->State().id; }
  CMainFrame* Frame() const { return frame_.get(); }
  FrameTray& Tray() const { return *tray_; }

private:
  void InitPaths();
  void LoadSettings();
  void MakeNews();
  // The tray icon behind the hub's own tray part.
  NotificationTray& TrayIcon() const;
  // Runs work on the UI thread and waits for it; false when it did not run
  // (the dispatcher is shut down).
  bool OnUIThread(std::function<void()> work);
  // The folder for a new recording or snapshot, created.
  std::wstring CaptureFolder() const;
  void ClearCallbacks();

  Environment env_;
  UIDispatcher* dispatcher_;
  std::unique_ptr<IKestraClient> client_;
  std::unique_ptr<ViewHost> viewHost_;
  std::unique_ptr<FrameView> ownView_;
  std::unique_ptr<FrameIdleScreen> ownIdle_;
  std::unique_ptr<TrayHost> trayHost_;
  std::unique_ptr<FrameTray> ownTray_;
  FrameView* view_;
  FrameIdleScreen* idle_;
  FrameTray* tray_;
  std::unique_ptr<CMainFrame> frame_;
  CaptureNames captureNames_;

  int instanceIndex_ = 0;
  int instanceCount_ = 1;
  uint32_t connectedCount_ = 0;
  std::wstring programPath_, programFolder_, dataFolder_, defaultSaveFolder_;
  std::wstring snapshotSound_, recordStartSound_, recordStopSound_;
  std::wstring audioDevice_;
  bool audioMute_ = false;
  int audioVirtualMic_ = 0;
  std::wstring phoneName_;
  std::atomic<bool> recording_{false};
  std::wstring recordingPath_;
  unsigned language_ = 0;
  int decoderMode_ = 0;
  int autoRun_ = -1;  // -1 until first asked, then 0 or 1
  uint32_t latestNews_ = 0;  // the stored id of the last item opened, at start
  std::unique_ptr<LatestNews> news_;
  // Queued UI work checks it: the hub may be gone when the work runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int snapshotCounter_ = 0;
  bool snapshotWaiting_ = false;
  bool cleanedUp_ = false;
};
