// The About and Phone Settings dialogs on the virtual display, opened and
// driven as a user does (lists chosen, boxes ticked, the folder button, the
// link, OK, Cancel, the Escape key), with what reached the registry and the
// phone-link client; pictures of them in bin/dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/app/dialogs/about_dlg.h"
#include "client/app/dialogs/file_version_info.h"
#include "client/app/dialogs/settings_dlg.h"
#include "client/app/settings/web_pages.h"
#include "client/app/strings/xml_strings.h"
#include "client/resource/version.h"
#include "platform/ui/hyperlink.h"
#include "tests/appcore/test_paths.h"
#include "tests/harness/dialog_fixture.h"
#include "tests/harness/window_driver.h"

namespace {

// Folders named by environment variables, ending in a backslash so a file name can be appended
// directly.
std::wstring ProgramFolder() { return WinePathFromEnv("TAVRO_DIST_DIR") + L"\\"; }
std::wstring TestFolder() { return WinePathFromEnv("TAVRO_BIN_DIR") + L"\\"; }

// A failed capture stops this helper at once; an empty saved path is reported, but the test goes
// on.
void KeepPicture(HWND window, const std::wstring& name) {
  // Paints the window and all its children now, then waits briefly so the capture does not catch a
  // half-drawn dialog.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(150);
  WindowPicture picture;
  ASSERT_TRUE(CaptureWindow(window, &picture));
  const std::wstring path = SavePictureIn(picture, L"dialogs", name);
  EXPECT_FALSE(path.empty());
  printf("picture: %ls\n", path.c_str());
}

class DialogsTest : public OwnedDialogTest {
protected:
  // The English strings are loaded once for the suite; every expected caption and label below
  // comes from GetLocalString.
  static void SetUpTestSuite() {
    ASSERT_TRUE(XMLStrings::GetInstance().Load(StringsFilePath(WinePathFromEnv("TAVRO_DIST_DIR")), "en"));
  }
};

// --- About ---------------------------------------------------------------------

bool IsAbout(HWND window, void*) { return GetDlgItem(window, IDC_ABOUT_VERSION) != nullptr; }

// Texts of the About dialog as it stood before being closed.
struct AboutSeen {
  std::wstring version, notice, link, ok, caption;
};

INT_PTR RunAbout(HWND owner, const std::wstring& program, AboutSeen* seen, void (*close)(HWND),
                 const wchar_t* picture = nullptr) {
  // -2 is neither IDOK nor IDCANCEL, so a run in which the dialog never returned fails the
  // caller's comparison.
  INT_PTR result = -2;
  // IsAbout recognizes the dialog by its version control; the texts are read and the picture is
  // taken before close runs, while the controls still exist.
  EXPECT_TRUE(DriveModal([&] { result = RunAboutDialog(owner, program); }, IsAbout, nullptr, [&](HWND d) {
    seen->version = ControlText(d, IDC_ABOUT_VERSION);
    seen->notice = ControlText(d, IDC_ABOUT_NOTICE);
    seen->link = ControlText(d, IDC_ABOUT_HOMEPAGE);
    seen->ok = ControlText(d, IDOK);
    wchar_t caption[128] = L"";
    GetWindowTextW(d, caption, 128);
    seen->caption = caption;
    if (picture) KeepPicture(d, picture);
    close(d);
  }));
  return result;
}

// The product version in the file's fixed version information, found by its
// signature in the file's bytes (without the system's version calls).
std::wstring ProductVersionInFile(const std::wstring& path) {
  // The whole file is read into memory in 64 KiB pieces; a file that cannot be opened gives an
  // empty text.
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return std::wstring();
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  const unsigned char signature[] = {0xBD, 0x04, 0xEF, 0xFE};
  // Only offsets that are multiples of 4 are tried, and i + 24 <= size keeps every byte read, up
  // to offset +23, inside the file.
  for (size_t i = 0; i + 24 <= bytes.size(); i += 4) {
    if (memcmp(&bytes[i], signature, 4) != 0) continue;
    // Little-endian 16-bit word: bytes 02 00 at +16 and 01 00 at +18 give minor 2 and major 1,
    // printed as 1.2 with the major first.
    auto word = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    // dwProductVersionMS at +16 (minor, major), dwProductVersionLS at +20.
    return L"Tavro v" + std::to_wstring(word(i + 18)) + L"." + std::to_wstring(word(i + 16)) + L"." +
           std::to_wstring(word(i + 22)) + L"." + std::to_wstring(word(i + 20));
  }
  return std::wstring();
}

// The version line is checked twice, against the version read from the bytes of Tavro.exe and
// against the build's version macros, so the file and the header must agree.
TEST_F(DialogsTest, AboutShowsTheProgramsOwnVersion) {
  const std::wstring program = ProgramFolder() + L"Tavro.exe";
  AboutSeen seen;
  EXPECT_EQ(RunAbout(owner_, program, &seen, [](HWND d) { ClickButton(d, IDOK); }, L"about"), IDOK);
  const std::wstring inFile = ProductVersionInFile(program);
  ASSERT_FALSE(inFile.empty()) << "Tavro.exe carries no version resource";
  EXPECT_EQ(seen.version, inFile);
  wchar_t expected[64];
  swprintf(expected, 64, L"Tavro v%d.%d.%d.%d", TAVRO_VERSION_MAJOR, TAVRO_VERSION_MINOR, TAVRO_VERSION_PATCH,
           TAVRO_VERSION_BUILD);
  EXPECT_EQ(seen.version, expected);
  EXPECT_EQ(seen.caption, GetLocalString(L"About"));
  EXPECT_EQ(seen.notice, GetLocalString(L"Copyright"));
  EXPECT_EQ(seen.link, GetLocalString(L"HomePage"));
  EXPECT_EQ(seen.ok, GetLocalString(L"OK"));
}

TEST_F(DialogsTest, AboutVersionLineFollowsTheVersionResource) {
  struct Case {
    std::wstring program;
    const wchar_t* expected;
  } cases[] = {
      {TestFolder() + L"version_probe_1.dll", L"Tavro v1.2.3.4"},  // product version, not file version 9.8.7.6
      {TestFolder() + L"version_probe_2.dll", L"2.0.1"},           // no translation table
      {TestFolder() + L"dialogs_test.exe", L"2.0.1"},              // no version resource
      {TestFolder() + L"missing.exe", L"2.0.1"},
      {L"", L"2.0.1"},
  };
  for (const auto& c : cases) {
    AboutSeen seen;
    RunAbout(owner_, c.program, &seen, [](HWND d) { ClickButton(d, IDOK); });
    EXPECT_EQ(seen.version, c.expected) << c.program;
  }
  // The reader itself: the probe's single translation, and its file version's high words 9 and 8
  // packed as 0x00090008.
  CFileVersionInfo info;
  EXPECT_TRUE(info.ReadFromFile((TestFolder() + L"version_probe_1.dll").c_str()));
  EXPECT_TRUE(info.IsValid());
  EXPECT_EQ(info.TranslationCount(), 1);
  EXPECT_EQ(info.Language(0), 0x409);
  EXPECT_EQ(info.CodePage(0), 1200);
  EXPECT_EQ(info.FixedInfo().dwFileVersionMS, 0x00090008u);
  // A failed read after a good one leaves no earlier data behind: IsValid is false and the fixed
  // information is zeroed.
  EXPECT_FALSE(info.ReadFromFile((TestFolder() + L"version_probe_2.dll").c_str()));
  EXPECT_FALSE(info.IsValid()) << "a resource without translations leaves the reader clear";
  EXPECT_EQ(info.FixedInfo().dwSignature, 0u);
  EXPECT_FALSE(info.ReadFromFile(nullptr));
}

TEST_F(DialogsTest, AboutClosesWithEscapeAndItsLinkOpensTheProductPage) {
  AboutSeen seen;
  const INT_PTR result = RunAbout(owner_, L"", &seen, [](HWND d) {
    HWND link = GetDlgItem(d, IDC_ABOUT_HOMEPAGE);
    // A press and a release inside the link open its page, which the fixture's opened_ list
    // records.
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    HWND focus = GetDlgItem(d, IDOK);
    // The keys are posted, not sent, so they pass through the dialog's own message loop, where
    // Escape ends it with IDCANCEL.
    PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0);
  });
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], web::kProductPage);
}

// --- Phone Settings ----------------------------------------------------------------

// The phone-link client as the dialog sees it, recording what it is given.
class RecordingPhone : public PhoneSettingsAccess {
public:
  explicit RecordingPhone(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Hands the dialog the bytes given at construction; every test here passes seven.
  void GetPhoneSettings(uint8_t settings[kPhoneSettingsBytes]) override {
    std::copy(bytes_.begin(), bytes_.end(), settings);
  }
  // Keeps each buffer the dialog sends, so a test can count the sends and compare their bytes.
  void SetPhoneSettings(const uint8_t settings[kPhoneSettingsBytes]) override {
    sent.emplace_back(settings, settings + kPhoneSettingsBytes);
  }
  void Disconnect() override { ++disconnects; }

  std::vector<std::vector<uint8_t>> sent;
  int disconnects = 0;

private:
  std::vector<uint8_t> bytes_;
};

// The settings dialog is recognized by its save-folder control.
bool IsSettings(HWND window, void*) { return GetDlgItem(window, IDC_SET_SAVE_FOLDER) != nullptr; }

// What the dialog showed when it opened.
struct SettingsSeen {
  std::wstring caption, orientation, videoSize, frameRate, videoQuality, audioQuality, folder, link;
  bool front = false, audio = false;
};

// Script may be any callable, so a case can capture its own data; chooser takes the place of the
// folder browser.
template <class Script>
INT_PTR RunSettings(HWND owner, RecordingPhone& phone, const ClientSettingsStore& store, SettingsSeen* seen,
                    Script script, FolderChooser chooser = nullptr) {
  INT_PTR result = -2;
  // Without a chooser the browser reports a cancel, so a Browse click changes nothing.
  if (!chooser) chooser = [](HWND, const std::wstring&, std::wstring*) { return false; };
  EXPECT_TRUE(DriveModal([&] { result = RunPhoneSettings(owner, phone, store, chooser); }, IsSettings, nullptr,
                         [&](HWND d) {
                           wchar_t caption[128] = L"";
                           GetWindowTextW(d, caption, 128);
                           seen->caption = caption;
                           seen->front = IsDlgButtonChecked(d, IDC_SET_FRONT_CAMERA) == BST_CHECKED;
                           seen->audio = IsDlgButtonChecked(d, IDC_SET_AUDIO) == BST_CHECKED;
                           seen->orientation = SelectedText(d, IDC_SET_ORIENTATION);
                           seen->videoSize = SelectedText(d, IDC_SET_VIDEO_SIZE);
                           seen->frameRate = SelectedText(d, IDC_SET_FRAME_RATE);
                           seen->videoQuality = SelectedText(d, IDC_SET_VIDEO_QUALITY);
                           seen->audioQuality = SelectedText(d, IDC_SET_AUDIO_QUALITY);
                           seen->folder = ControlText(d, IDC_SET_SAVE_FOLDER);
                           seen->link = ControlText(d, IDC_SET_MULTI_INSTANCE);
                           script(d);
                         }));
  return result;
}

// Presence is reported apart from the text, so an empty folder and no stored value can be told
// apart.
std::wstring StoredFolder(const ClientSettingsStore& store, bool* present) {
  std::wstring folder;
  *present = store.ReadStoredSaveFolder(&folder);
  return folder;
}

class SettingsTest : public DialogsTest {
protected:
  // key_ is declared before store_, and members are built in declaration order, so store_ is given
  // an existing key path.
  ScratchKey key_;
  ClientSettingsStore store_{HKEY_CURRENT_USER, key_.path()};
};

TEST_F(SettingsTest, OkWithoutChangesSendsNothingAndKeepsTheFolder) {
  ASSERT_TRUE(store_.SetSaveFolder(L"C:\\Media\\Tavro\\"));
  // Byte 0 = 1 ticks the front camera, byte 1 = 1 shows Portrait, byte 2 = 3 shows 1280 x 720,
  // byte 3 = 2 shows 30, byte 4 = 2 shows High, byte 5 = 1 ticks audio and byte 6 = 0 shows Low.
  RecordingPhone phone({1, 1, 3, 2, 2, 1, 0});
  SettingsSeen seen;
  EXPECT_EQ(RunSettings(owner_, phone, store_, &seen, [](HWND d) {
              KeepPicture(d, L"settings");
              ClickButton(d, IDOK);
            }),
            IDOK);
  EXPECT_EQ(seen.caption, GetLocalString(L"MenuSettings"));
  EXPECT_TRUE(seen.front);
  EXPECT_EQ(seen.orientation, GetLocalString(L"S_Portrait"));
  EXPECT_EQ(seen.videoSize, L"1280 x 720");
  EXPECT_EQ(seen.frameRate, L"30");
  EXPECT_EQ(seen.videoQuality, GetLocalString(L"S_Quality_High"));
  EXPECT_TRUE(seen.audio);
  EXPECT_EQ(seen.audioQuality, GetLocalString(L"S_Quality_Low"));
  // The stored text keeps its trailing backslash, both in the box and after OK, since nothing
  // changed.
  EXPECT_EQ(seen.folder, L"C:\\Media\\Tavro\\") << "the folder is shown as stored";
  EXPECT_EQ(seen.link, GetLocalString(L"S_MultipleInstances"));
  // With no change, OK neither sends settings nor drops the phone link.
  EXPECT_TRUE(phone.sent.empty());
  EXPECT_EQ(phone.disconnects, 0);
  bool present = false;
  EXPECT_EQ(StoredFolder(store_, &present), L"C:\\Media\\Tavro\\");
  EXPECT_TRUE(present);
}

// Traced on the first case: item 3 of the frame-rate list turns byte 3 from 2 into 3, while bytes
// 0 and 5 come back as 1 from 7 and 9; one send and one disconnect follow OK.
TEST_F(SettingsTest, ChangedValuesReachThePhoneAndDropTheConnection) {
  struct Case {
    const char* what;
    void (*act)(HWND);
    std::vector<uint8_t> expected;
  } cases[] = {
      {"frame rate 30 to 60", [](HWND d) { ChooseItem(d, IDC_SET_FRAME_RATE, 3); }, {1, 0, 1, 3, 1, 1, 1}},
      {"front camera off", [](HWND d) { ClickButton(d, IDC_SET_FRONT_CAMERA); }, {0, 0, 1, 2, 1, 1, 1}},
      {"audio off, high quality, portrait, 4K",
       [](HWND d) {
         ClickButton(d, IDC_SET_AUDIO);
         ChooseItem(d, IDC_SET_AUDIO_QUALITY, 2);
         ChooseItem(d, IDC_SET_ORIENTATION, 1);
         ChooseItem(d, IDC_SET_VIDEO_SIZE, 5);
         ChooseItem(d, IDC_SET_VIDEO_QUALITY, 0);
       },
       {1, 1, 5, 2, 0, 0, 2}},
  };
  for (const auto& c : cases) {
    // Bytes 0 and 5 as the client may hold them (any non-zero is on); they
    // go back as 0 or 1.
    RecordingPhone phone({7, 0, 1, 2, 1, 9, 1});
    SettingsSeen seen;
    EXPECT_EQ(RunSettings(owner_, phone, store_, &seen, [&](HWND d) {
                c.act(d);
                ClickButton(d, IDOK);
              }),
              IDOK)
        << c.what;
    ASSERT_EQ(phone.sent.size(), 1u) << c.what;
    EXPECT_EQ(phone.sent[0], c.expected) << c.what;
    EXPECT_EQ(phone.disconnects, 1) << c.what;
  }
}

// The browser's choice reaches the box at once, yet Cancel leaves the phone untouched and the
// stored folder at C:\Old.
TEST_F(SettingsTest, CancelSendsAndStoresNothing) {
  ASSERT_TRUE(store_.SetSaveFolder(L"C:\\Old"));
  RecordingPhone phone({0, 0, 1, 2, 1, 1, 1});
  SettingsSeen seen;
  std::wstring shown;
  const std::wstring chosenFolder = L"C:\\New folder";
  EXPECT_EQ(RunSettings(
                owner_, phone, store_, &seen,
                [&](HWND d) {
                  ChooseItem(d, IDC_SET_FRAME_RATE, 0);
                  ClickButton(d, IDC_SET_BROWSE);
                  shown = ControlText(d, IDC_SET_SAVE_FOLDER);
                  ClickButton(d, IDCANCEL);
                },
                [&](HWND, const std::wstring& current, std::wstring* chosen) {
                  EXPECT_EQ(current, L"C:\\Old") << "the browser opens on the current folder";
                  *chosen = chosenFolder;
                  return true;
                }),
            IDCANCEL);
  EXPECT_EQ(shown, chosenFolder);
  EXPECT_TRUE(phone.sent.empty());
  EXPECT_EQ(phone.disconnects, 0);
  bool present = false;
  EXPECT_EQ(StoredFolder(store_, &present), L"C:\\Old");
}

TEST_F(SettingsTest, ABrowsedFolderIsStoredOnOk) {
  ASSERT_TRUE(store_.SetSaveFolder(L"C:\\Old"));
  RecordingPhone phone({0, 0, 1, 2, 1, 1, 1});
  SettingsSeen seen;
  RunSettings(
      owner_, phone, store_, &seen,
      [&](HWND d) {
        ClickButton(d, IDC_SET_BROWSE);  // the user cancels the browser: nothing changes
        ClickButton(d, IDC_SET_BROWSE);
        ClickButton(d, IDOK);
      },
      [calls = 0](HWND, const std::wstring&, std::wstring* chosen) mutable {
        // The counter lives in the mutable lambda: the first Browse reports a cancel, and the
        // second chooses D:\Recordings.
        if (++calls == 1) return false;
        *chosen = L"D:\\Recordings";
        return true;
      });
  bool present = false;
  EXPECT_EQ(StoredFolder(store_, &present), L"D:\\Recordings");
  EXPECT_TRUE(phone.sent.empty()) << "a new folder is no phone setting";
}

// A folder that cannot be read, because it is missing or stored as a DWORD, shows as empty; OK
// must then leave the value as it was rather than store the empty text.
TEST_F(SettingsTest, AnUnreadableFolderIsNeverReplacedByAnEmptyOne) {
  struct Case {
    const char* what;
    bool dword;  // a value of the wrong type; else no value at all
  } cases[] = {{"missing", false}, {"wrong type", true}};
  for (const auto& c : cases) {
    // A fresh key for each case, so the two cases share no value.
    ScratchKey key;
    ClientSettingsStore store(HKEY_CURRENT_USER, key.path());
    CWinRegistry writer(HKEY_CURRENT_USER, key.path().c_str(), true, true);
    if (c.dword) {
      ASSERT_TRUE(writer.WriteDWORD(settings::kSaveFolder, 5));
    }
    RecordingPhone phone({0, 0, 1, 2, 1, 1, 1});
    SettingsSeen seen;
    RunSettings(owner_, phone, store, &seen, [](HWND d) { ClickButton(d, IDOK); });
    EXPECT_EQ(seen.folder, L"") << c.what;
    DWORD type = 0;
    std::vector<uint8_t> data;
    // ReadRaw shows whether the value exists and what type it has, so both a written empty string
    // and a replaced DWORD would be caught.
    const bool present = writer.ReadRaw(settings::kSaveFolder, type, data);
    EXPECT_EQ(present, c.dword) << c.what << ": OK wrote a folder nobody chose";
    if (c.dword) {
      EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << c.what;
    }
  }
}

// Worked on the last case: every byte is 255, which no list shows; choosing video size 0 sends
// byte 2 as 0, bytes 0 and 5 as 1, and keeps every other byte at 255.
TEST_F(SettingsTest, BytesBeyondTheListsShowNoSelectionAndAreKept) {
  struct Case {
    std::vector<uint8_t> bytes;
    void (*act)(HWND);
    std::vector<uint8_t> sent;  // empty: nothing sent
  } cases[] = {
      {{0, 0, 9, 2, 1, 1, 1}, [](HWND) {}, {}},
      {{0, 0, 9, 2, 1, 1, 1}, [](HWND d) { ChooseItem(d, IDC_SET_FRAME_RATE, 1); }, {0, 0, 9, 1, 1, 1, 1}},
      {{255, 255, 255, 255, 255, 255, 255}, [](HWND d) { ChooseItem(d, IDC_SET_VIDEO_SIZE, 0); },
       {1, 255, 0, 255, 255, 1, 255}},
  };
  // i numbers the cases in messages and picks the all-255 case for a picture.
  int i = 0;
  for (const auto& c : cases) {
    RecordingPhone phone(c.bytes);
    SettingsSeen seen;
    RunSettings(owner_, phone, store_, &seen, [&](HWND d) {
      if (i == 2) KeepPicture(d, L"settings_out_of_range");
      c.act(d);
      ClickButton(d, IDOK);
    });
    EXPECT_EQ(seen.videoSize, L"") << "case " << i;
    // Only the all-255 case puts every list out of range, so only it checks every list for no
    // selection.
    if (c.bytes[3] == 255) {
      EXPECT_EQ(seen.orientation, L"");
      EXPECT_EQ(seen.frameRate, L"");
      EXPECT_EQ(seen.videoQuality, L"");
      EXPECT_EQ(seen.audioQuality, L"");
    }
    // An empty expected send means the case changes nothing, so nothing may be sent or
    // disconnected.
    if (c.sent.empty()) {
      EXPECT_TRUE(phone.sent.empty()) << "case " << i;
      EXPECT_EQ(phone.disconnects, 0) << "case " << i;
    } else {
      ASSERT_EQ(phone.sent.size(), 1u) << "case " << i;
      EXPECT_EQ(phone.sent[0], c.sent) << "case " << i;
    }
    ++i;
  }
}

TEST_F(SettingsTest, TheMultiInstanceLinkOpensItsPage) {
  RecordingPhone phone({0, 0, 1, 2, 1, 1, 1});
  SettingsSeen seen;
  RunSettings(owner_, phone, store_, &seen, [](HWND d) {
    // Only a button-up is sent here; the test expects that alone to open the page.
    SendMessageW(GetDlgItem(d, IDC_SET_MULTI_INSTANCE), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    ClickButton(d, IDOK);
  });
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], web::kMultiInstancePage);
}

}  // namespace
