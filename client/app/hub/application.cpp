/*
 * Builds the hub from an environment whose empty members are filled with the process's real
 * objects, then reads paths and stored settings and makes the news check at construction. Startup
 * makes the phone-link client and wires its four callbacks: device name and connection changes run
 * synchronously on the UI thread through the dispatcher, while protocol errors and phone commands
 * are posted to the main frame. Recording, snapshots and audio or decoder changes reach a client
 * only after Startup made one. Cleanup runs once per successful Startup. The setters compare with
 * the held value before writing the registry through a fresh ClientSettingsStore.
 */
#include <winsock2.h>

#include "client/app/hub/application.h"

#include <mmdeviceapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <utility>

#include "client/app/dispatch/app_messages.h"
#include "client/app/dispatch/ui_dispatcher.h"
#include "client/app/frame/main_frame.h"
#include "client/app/hub/create_kestra_client.h"
#include "client/app/hub/tray_parts.h"
#include "client/app/hub/view_parts.h"
#include "client/app/settings/web_pages.h"
#include "client/app/tray/notification_tray.h"
#include "client/app/strings/xml_strings.h"
#include "client/app/view/idle_animation.h"
#include "client/link/kestra_client.h"
#include "client/link/logger.h"
#include "client/media/camera_render.h"
#include "shared/module_path.h"

namespace {

// Gives empty when the shell cannot resolve the folder, and callers then skip appending and
// creating their subfolder.
std::wstring FolderPath(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
  return path;
}

// The file when it exists, else empty.
std::wstring ExistingFile(const std::wstring& path) {
  return PathFileExistsW(path.c_str()) ? path : std::wstring();
}

// Id of the default audio render endpoint for multimedia; empty when none.
std::wstring DefaultRenderEndpointId() {
  // Needs COM initialised on the calling thread; otherwise CoCreateInstance fails and the result
  // is empty. Every interface obtained is released on each path.
  IMMDeviceEnumerator* devices = nullptr;
  std::wstring id;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices)))) {
    return id;
  }
  IMMDevice* device = nullptr;
  if (SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eMultimedia, &device))) {
    LPWSTR text = nullptr;
    // The id string is allocated by COM, so it is copied before CoTaskMemFree.
    if (SUCCEEDED(device->GetId(&text)) && text) {
      id = text;
      CoTaskMemFree(text);
    }
    device->Release();
  }
  devices->Release();
  return id;
}

// Explorer with the file selected.
void RevealInExplorer(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = nullptr;
  // A path that no longer parses does nothing. The PIDL it yields belongs to the caller and is
  // freed after use.
  if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr)) || !item) return;
  SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
}

void OpenInBrowser(const std::wstring& link) {
  ShellExecuteW(nullptr, L"open", link.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

CApplication& CApplication::GetInstance() {
  // Made on the first call and destroyed at process exit, which runs the destructor's stops.
  static CApplication instance;
  return instance;
}

// Members initialise in declaration order and env_ is declared first, so the later initialisers
// read the moved-in environment. The hub's own view, idle screen and tray parts are always built,
// even when the environment supplies replacements that view_, idle_ and tray_ then point to.
CApplication::CApplication(Environment environment)
    : env_(std::move(environment)),
      dispatcher_(env_.dispatcher ? env_.dispatcher : &UIDispatcher::GetInstance()),
      viewHost_(std::make_unique<HubViewHost>(*this)),
      ownView_(std::make_unique<MainViewPart>(*viewHost_, CameraRender::GetInstance())),
      ownIdle_(std::make_unique<IdleScreenPart>(*viewHost_, IdleAnimation::GetInstance())),
      trayHost_(std::make_unique<HubTrayHost>(*this)),
      ownTray_(std::make_unique<TrayPart>(TrayIcon())),
      view_(env_.view ? env_.view : ownView_.get()),
      idle_(env_.idle ? env_.idle : ownIdle_.get()),
      tray_(env_.tray ? env_.tray : ownTray_.get()) {
  if (env_.settingsKey.empty()) env_.settingsKey = settings::kClientKey;
  if (env_.runKey.empty()) env_.runKey = settings::kRunKey;
  if (!env_.createClient) env_.createClient = CreateKestraClient;
  if (!env_.reveal) env_.reveal = RevealInExplorer;
  if (!env_.open) env_.open = OpenInBrowser;
  // Only the hub's own tray part uses the tray icon, so only then does the icon get the hub's
  // host. The destructor clears it under the same condition.
  if (!env_.tray) TrayIcon().SetHost(trayHost_.get());
  // The order matters: LoadSettings needs programFolder_ for the language files and
  // defaultSaveFolder_, and MakeNews needs the latestNews_ id that LoadSettings reads.
  InitPaths();
  LoadSettings();
  MakeNews();
  // The toolbar's icon font; the buttons fall back to text without it.
  AddFontResourceExW((programFolder_ + L"\\resource\\fontawesome-webfont.ttf").c_str(), FR_PRIVATE, nullptr);
}

CApplication::~CApplication() {
  // The callbacks are emptied before Stop so that a link thread finishing its work cannot call
  // into a hub being destroyed.
  news_->Stop();
  if (!env_.tray) TrayIcon().SetHost(nullptr);
  if (client_) {
    ClearCallbacks();
    client_->Stop();
    client_.reset();
  }
}

void CApplication::InitPaths() {
  programPath_ = ModuleFilePath();
  programFolder_ = programPath_;
  // Keeps everything before the last slash, e.g. C:\Apps\Tavro\tavro.exe gives C:\Apps\Tavro. A
  // sound file that is missing leaves its path empty.
  const size_t slash = programFolder_.find_last_of(L"\\/");
  programFolder_ = slash == std::wstring::npos ? std::wstring() : programFolder_.substr(0, slash);
  snapshotSound_ = ExistingFile(programFolder_ + L"\\resource\\snapshot.wav");
  recordStartSound_ = ExistingFile(programFolder_ + L"\\resource\\record_start.wav");
  recordStopSound_ = ExistingFile(programFolder_ + L"\\resource\\record_stop.wav");
  dataFolder_ = FolderPath(CSIDL_LOCAL_APPDATA);
  if (!dataFolder_.empty()) {
    dataFolder_ += L"\\Vendrix\\Tavro";
    // Creates any missing parent folders. The result is ignored, so an existing folder is fine.
    SHCreateDirectoryExW(nullptr, dataFolder_.c_str(), nullptr);
  }
  defaultSaveFolder_ = FolderPath(CSIDL_MYVIDEO);
  if (!defaultSaveFolder_.empty()) {
    defaultSaveFolder_ += L"\\Tavro";
    SHCreateDirectoryExW(nullptr, defaultSaveFolder_.c_str(), nullptr);
  }
}

void CApplication::LoadSettings() {
  ClientSettingsStore store(env_.settingsRoot, env_.settingsKey);
  settings::ClientSettings stored = store.Load();
  connectedCount_ = stored.connectedCount;
  // The default endpoint is looked up at each load and is not written back to the settings.
  audioDevice_ = stored.audioDevice.empty() ? DefaultRenderEndpointId() : stored.audioDevice;
  audioVirtualMic_ = static_cast<int>(stored.audioAuvra);
  audioMute_ = stored.audioMute;
  decoderMode_ = stored.decoderMode;
  unsigned language = stored.language;
  // The mask keeps the primary language (the low 10 bits). For example, 0x0409 becomes 0x09.
  if (language == 0) language = GetUserDefaultLangID() & 0x3FF;
  // With save false, the language is loaded but not stored, and the views are not asked to reload
  // their texts.
  SetLanguage(language, false);
  latestNews_ = stored.latestNews;
  store.EnsureSaveFolder(defaultSaveFolder_);
}

NotificationTray& CApplication::TrayIcon() const {
  return env_.notificationTray ? *env_.notificationTray : NotificationTray::GetInstance();
}

void CApplication::MakeNews() {
  NewsHooks hooks;
  // The news thread must not wait for the UI thread, which waits for it at
  // exit: the balloon is queued.
  std::weak_ptr<bool> alive = alive_;
  // The alive_ flag dies with the hub, so queued work that runs after destruction finds the weak
  // pointer expired and never touches this.
  hooks.showBalloon = [this, alive](const std::wstring& title) {
    dispatcher_->Invoke(
        [this, alive, title] {
          if (alive.lock()) tray_->ShowBalloon(title, NotificationTray::kNewsBalloon);
        },
        true);
  };
  hooks.rememberOpened = [this](uint32_t id) { SettingsStore().SetLatestNews(id); };
  hooks.openInBrowser = [this](const std::wstring& url) {
    env_.open(url);
    // Reports success whatever env_.open did, since open returns nothing.
    return true;
  };
  hooks.isConnected = env_.isOnline;
  news_ = std::make_unique<LatestNews>(latestNews_, env_.news, std::move(hooks));
}

void CApplication::SetInstance(int index, int count) {
  instanceIndex_ = index;
  instanceCount_ = count;
}

HWND CApplication::CreateMainFrame(const SIZE& size) {
  // The frame gets this hub together with the chosen parts. The hub owns the frame object, and
  // ReleaseFrame frees it after the window is gone.
  frame_ = std::make_unique<CMainFrame>(FrameParts{this, view_, idle_, tray_, env_.drawNewsCheck});
  return frame_->CreateFrame(size);
}

void CApplication::ReleaseFrame() {
  // Does nothing while the window still exists, so it is safe to call at any time.
  if (frame_ && !frame_->IsWindow()) frame_.reset();
}

bool CApplication::OnUIThread(std::function<void()> work) { return dispatcher_->Invoke(std::move(work), false); }

bool CApplication::Startup() {
  // The idle screen shows the QR code only before the first connection was ever stored.
  idle_->Init(connectedCount_ == 0);
  IKestraClient* made = nullptr;
  // It starts as E_FAIL, so a factory that never sets the result counts as a failure.
  HRESULT hr = E_FAIL;
  // Startup may run again: the old client stops calling back and is stopped, and the reset below
  // deletes it.
  if (client_) {
    ClearCallbacks();
    client_->Stop();
  }
  env_.createClient(&made, &hr, instanceIndex_, instanceCount_);
  client_.reset(made);
  if (FAILED(hr) || !client_) {
    idle_->Release();
    if (client_) {
      client_->Stop();
      client_.reset();
    }
    return false;
  }
  // Decoder and audio are set before Startup so the link begins with the stored choices.
  client_->SetDecoderMode(decoderMode_);
  client_->SetAudioOutput(audioDevice_.empty() ? nullptr : audioDevice_.c_str(), audioMute_, audioVirtualMic_);
  client_->SetDeviceNameCallback([this](const wchar_t* name) { OnDeviceName(name); });
  client_->SetConnectedCallback([this](bool connected) { OnConnected(connected); });
  client_->SetProtocolErrorCallback([this](int pc, int phone) { OnProtocolError(pc, phone); });
  client_->SetPhoneCommandCallback([this](int command) { OnPhoneCommand(command); });
  // Each instance serves its own port, e.g. base 5895 with index 2 gives 5897.
  client_->Startup(env_.port + static_cast<unsigned>(instanceIndex_));
  // Reset so that the Cleanup after a new start runs in full.
  cleanedUp_ = false;
  return true;
}

void CApplication::ClearCallbacks() {
  client_->SetNotifyWindow(nullptr);
  client_->SetDeviceNameCallback(nullptr);
  client_->SetConnectedCallback(nullptr);
  client_->SetProtocolErrorCallback(nullptr);
  client_->SetPhoneCommandCallback(nullptr);
}

void CApplication::Cleanup() {
  // Once: a nested message loop (a snapshot's, a message box's) may bring
  // the confirmed exit while a clean-up is under way.
  if (cleanedUp_) return;
  cleanedUp_ = true;
  // At most about one network time-out for a server that stalls.
  news_->Stop();
  idle_->Stop();
  if (client_) {
    ClearCallbacks();
    // A link thread may be waiting in the dispatcher for UI work that this
    // thread, inside Stop, would never run: the waits end now, and later
    // ones fail at once.
    dispatcher_->Shutdown();
    client_->Stop();
    client_.reset();
  }
  tray_->RemoveIcon();
  idle_->Release();
  // The shared renderer is stopped last, after the client that feeds it is gone.
  CameraRender::GetInstance().Stop();
  TAVRO_LOG("<< Application Cleanup");
}

void CApplication::OnDeviceName(const wchar_t* name) {
  // The caller's text stays valid while the UI work runs (synchronous).
  OnUIThread([this, name] {
    phoneName_ = name ? name : L"";
    tray_->SetPhoneName(name);
    view_->SetConnected(name, client_ && client_->IsUsbConnection());
  });
}

void CApplication::OnConnected(bool connected) {
  if (connected) {
    OnUIThread([this] {
      idle_->Stop();
      if (frame_) frame_->CheckPreviewSize();
      if (!client_) return;
      // The client falls back to another decoder kind when one fails to open.
      const int mode = client_->GetDecoderMode();
      if (mode != decoderMode_) {
        decoderMode_ = mode;
        SettingsStore().SetDecoderMode(mode);
      }
      // The count only goes from 0 to 1 here. Storing it hides the QR code on later starts as
      // well.
      if (connectedCount_ == 0) {
        connectedCount_ = 1;
        SettingsStore().SetConnectedCount(1);
        idle_->SetShowQr(false);
      }
    });
    return;
  }
  // The client ended a running recording itself.
  recording_ = false;
  OnUIThread([this] {
    int width = 0, height = 0;
    if (client_) client_->GetVideoSize(&width, &height);
    // No picture seen yet (0 x 0): the idle screen keeps its own size.
    if (width <= 0 || height <= 0) {
      // For example, a disconnect before any picture starts the idle screen at 640 x 360.
      width = 640;
      height = 360;
    }
    idle_->Start(width, height);
  });
}

void CApplication::OnProtocolError(int pcVersion, int phoneVersion) {
  // Posted, not sent, so the link thread never waits. The message is dropped when no frame window
  // exists. WPARAM carries the PC version and LPARAM the phone version.
  if (g_mainFrame && g_mainFrame->m_hWnd) {
    PostMessageW(g_mainFrame->m_hWnd, WM_PROTOCOL_ERROR, static_cast<WPARAM>(pcVersion),
                 static_cast<LPARAM>(phoneVersion));
  }
}

void CApplication::OnPhoneCommand(int command) {
  if (g_mainFrame && g_mainFrame->m_hWnd) {
    PostMessageW(g_mainFrame->m_hWnd, WM_PHONE_COMMAND, static_cast<WPARAM>(command), 0);
  }
}

std::wstring CApplication::GetSaveFolder() const {
  return SettingsStore().GetSaveFolder();
}

std::wstring CApplication::CaptureFolder() const {
  std::wstring folder = GetSaveFolder();
  // Created on every call, so a deleted folder comes back before each capture.
  if (folder.empty()) folder = defaultSaveFolder_;
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return folder;
}

bool CApplication::StartRecord() {
  if (!client_ || recording_) return false;
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The name comes from the capture folder, the local time and the extension. recording_ then
  // takes the client's answer.
  recordingPath_ = captureNames_.Next(CaptureFolder(), now, L".mp4");
  recording_ = client_->StartRecord(recordingPath_);
  TAVRO_LOG("Recording " << (recording_ ? "started: " : "refused: ") << WideToAnsi(recordingPath_.c_str()));
  return recording_;
}

bool CApplication::StopRecord() {
  if (!client_) return false;
  // Returns true without touching the client when nothing records. After a stop, the file is shown
  // in Explorer.
  if (!recording_) return true;
  client_->StopRecord();
  recording_ = false;
  TAVRO_LOG("Recording stopped");
  if (!recordingPath_.empty()) env_.reveal(recordingPath_);
  return true;
}

bool CApplication::Snapshot() {
  if (!client_) return false;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring path = captureNames_.Next(CaptureFolder(), now, L".jpg");
  client_->Snapshot(path);
  TAVRO_LOG("Snapshot: " << WideToAnsi(path.c_str()));
  // The first snapshot that finds messages waiting lets the picture be
  // saved while it serves up to 21 of them, then shows the file; later ones
  // neither wait nor show.
  if (snapshotCounter_ == 0 && !snapshotWaiting_) {
    snapshotWaiting_ = true;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      bool more = true;
      do {
        if (msg.message == WM_QUIT) {
          // The quit belongs to the main message loop: put it back.
          PostQuitMessage(static_cast<int>(msg.wParam));
          // Bumping the counter makes later snapshots skip the wait as well.
          snapshotCounter_++;
          break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        Sleep(50);
        more = snapshotCounter_++ <= 20;
      } while (more && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }
    snapshotWaiting_ = false;
    if (PathFileExistsW(path.c_str())) env_.reveal(path);
  }
  return true;
}

void CApplication::SetAudioDevice(const std::wstring& endpointId, bool mute, int virtualMic) {
  // Only device and mute are compared. A negative virtualMic is stored as 0 but held and passed to
  // the client as given.
  if (endpointId == audioDevice_ && mute == audioMute_) return;
  audioDevice_ = endpointId;
  audioMute_ = mute;
  audioVirtualMic_ = virtualMic;
  SettingsStore()
      .SetAudio(endpointId, mute, static_cast<uint32_t>(virtualMic < 0 ? 0 : virtualMic));
  if (client_) client_->SetAudioOutput(endpointId.empty() ? nullptr : endpointId.c_str(), mute, virtualMic);
}

void CApplication::SetHwAccel(int decoderMode) {
  if (decoderMode == decoderMode_) return;
  decoderMode_ = decoderMode;
  SettingsStore().SetDecoderMode(decoderMode);
  if (client_) client_->SetDecoderMode(decoderMode);
}

void CApplication::SetLanguage(unsigned languageId, bool save) {
  bool savedChange = false;
  if (languageId != language_) {
    language_ = languageId;
    if (save) {
      SettingsStore().SetLanguage(languageId);
      savedChange = true;
    }
  }
  // The strings are reloaded even when the language is unchanged. The views reload only after a
  // stored change.
  XMLStrings::GetInstance().LoadLanguage(programFolder_, languageId);
  if (savedChange) {
    view_->ReloadTexts();
    idle_->ReloadTexts();
  }
}

bool CApplication::IsAutoRun() {
  // The registry is read once. After that the cached value answers.
  if (autoRun_ < 0) autoRun_ = AutoRun(env_.settingsRoot, env_.runKey).IsOn() ? 1 : 0;
  return autoRun_ == 1;
}

void CApplication::SetAutoRun(bool on) {
  if (on == IsAutoRun()) return;
  // The cache changes only when the registry write succeeds, so a failed write keeps the old
  // state.
  if (AutoRun(env_.settingsRoot, env_.runKey).Set(on, programPath_)) autoRun_ = on ? 1 : 0;
}

void CApplication::OpenUpdatePage(int pcVersion, int phoneVersion) {
  // A PC version older than the phone's opens the product page. Otherwise, including equal
  // versions, it opens the phone app page. For example, PC 3 and phone 4 gives the product page.
  env_.open(pcVersion < phoneVersion ? web::kProductPage : web::kPhoneAppPage);
}

void CApplication::StartNewsThread() { news_->StartNewsThread(); }

void CApplication::OpenLatestNews() { news_->OpenLatestNews(); }
