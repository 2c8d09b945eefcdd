// The audio outputs the tray lists: virtual microphones first (numbered,
// ordinary microphones left out), then the speakers, then the entry for no
// sound, with none, one and several endpoints of each kind from the
// stand-in Core Audio, and with Wine's own endpoints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/media/audio_device_enumerator.h"
#include "client/media/auvra_drv.h"
#include "tests/doubles/fakemic/fake_mic.h"

namespace {

using Microsoft::WRL::ComPtr;

// Holds the four fields of an AudioDeviceEntry that the tests compare. Number stays 0 for every
// entry that is not a virtual microphone.
struct Expected {
  std::wstring text;
  std::wstring id;
  int number;
  int kind;
};

// Copies entries 0 to Count()-1 in order, so that the comparison works on values rather than on
// pointers into the list.
std::vector<Expected> Listed(const AudioDeviceEnumerator& list) {
  std::vector<Expected> out;
  for (int i = 0; i < list.Count(); ++i) {
    const AudioDeviceEntry* e = list.Entry(i);
    out.push_back({e->text, e->endpointId, e->number, e->kind});
  }
  return out;
}

// If the sizes differ, the ASSERT leaves only this helper. Otherwise each field of each entry is
// checked and tagged with `what` and its index.
void ExpectList(const AudioDeviceEnumerator& list, const std::vector<Expected>& expected, const char* what) {
  const std::vector<Expected> got = Listed(list);
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, expected[i].text) << what << ", entry " << i;
    EXPECT_EQ(got[i].id, expected[i].id) << what << ", entry " << i;
    EXPECT_EQ(got[i].number, expected[i].number) << what << ", entry " << i;
    EXPECT_EQ(got[i].kind, expected[i].kind) << what << ", entry " << i;
  }
}

// Ends every expected list. Its text is the same string that every test passes to Refresh.
const Expected kNone{L"No sound", L"mute", 0, kAudioNoSound};

class AudioDevicesTest : public ::testing::Test {
protected:
  // COM is set up for each test and released in TearDown. A failing ASSERT here skips the test
  // body.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }

  // Every driver gets the same PCM format, so only the node tells two microphones apart.
  ComPtr<FakeMicDriver> Driver(UINT node) { return FakeMicDriver::Create(node, FakePcmFormat(2, 48000, 16)); }
  // A capture endpoint with a driver, which the tests expect to be listed as a virtual microphone.
  // The node sets both the driver and localId.
  void AddMic(FakeAudioSystem& system, const wchar_t* name, const wchar_t* id, UINT node) {
    FakeEndpointSpec spec;
    spec.name = name;
    spec.id = id;
    spec.localId = 0x10000 | node;
    spec.driver = Driver(node);
    system.AddCaptureEndpoint(spec);
  }
  // A render endpoint with only a name and an id. That is all a speaker needs to be listed.
  void AddSpeaker(FakeAudioSystem& system, const wchar_t* name, const wchar_t* id) {
    FakeEndpointSpec spec;
    spec.name = name;
    spec.id = id;
    system.AddRenderEndpoint(spec);
  }
};

TEST_F(AudioDevicesTest, NoneOneAndSeveralEndpoints) {
  {
    FakeAudioSystem system;
    // The list reads the endpoints of this FakeAudioSystem through its enumerator, not the
    // system's.
    AudioDeviceEnumerator list(system.Enumerator().Get());
    list.Refresh(L"No sound");
    // With no endpoints at all, only the entry for no sound is left.
    ExpectList(list, {kNone}, "no endpoint");
  }
  {
    FakeAudioSystem system;
    AddSpeaker(system, L"Speakers", L"{render-1}");
    AudioDeviceEnumerator list(system.Enumerator().Get());
    list.Refresh(L"No sound");
    ExpectList(list, {{L"Speakers", L"{render-1}", 0, kAudioSpeaker}, kNone}, "one speaker");
  }
  {
    FakeAudioSystem system;
    AddSpeaker(system, L"Speakers", L"{render-1}");
    AddMic(system, L"Vendrix Virtual Mic", L"{capture-1}", 3);
    FakeEndpointSpec plain;  // an ordinary microphone: no number used up
    plain.name = L"Desk microphone";
    plain.id = L"{capture-2}";
    system.AddCaptureEndpoint(plain);
    AddMic(system, L"Vendrix Virtual Mic", L"{capture-3}", 5);
    AddSpeaker(system, L"Headphones", L"{render-2}");
    FakeEndpointSpec nameless;
    // With no name, this render endpoint is missing from the expected list below.
    nameless.hasName = false;
    nameless.id = L"{render-3}";
    system.AddRenderEndpoint(nameless);
    AudioDeviceEnumerator list(system.Enumerator().Get());
    list.Refresh(L"No sound");
    // The virtual microphones are numbered 1 and 2 in the order they were added, skipping the
    // ordinary microphone, and " #n" is added to their text. The speakers follow in the order they
    // were added, and the nameless one is left out.
    const std::vector<Expected> expected = {
        {L"Vendrix Virtual Mic #1", L"{capture-1}", 1, kAudioVirtualMicrophone},
        {L"Vendrix Virtual Mic #2", L"{capture-3}", 2, kAudioVirtualMicrophone},
        {L"Speakers", L"{render-1}", 0, kAudioSpeaker},
        {L"Headphones", L"{render-2}", 0, kAudioSpeaker},
        kNone,
    };
    ExpectList(list, expected, "several endpoints");
    // A second Refresh must rebuild the same list: no entries are added twice, and numbering
    // starts again at 1.
    list.Refresh(L"No sound");
    ExpectList(list, expected, "refreshed again");
  }
}

TEST_F(AudioDevicesTest, AMicrophoneThatFailsAStepIsLeftOutButAnUnreadableIdIsNot) {
  FakeAudioSystem system;
  FakeEndpointSpec noTopology;
  noTopology.name = L"Broken";
  noTopology.id = L"{capture-0}";
  noTopology.driver = Driver(1);
  // A failing topology step drops this microphone from the list.
  noTopology.topologyResult = E_NOINTERFACE;
  system.AddCaptureEndpoint(noTopology);
  FakeEndpointSpec refused = noTopology;
  refused.topologyResult = S_OK;
  refused.driver = Driver(2);
  // Here the topology step works, but the driver refuses the format, so this microphone is dropped
  // too.
  refused.driver->SetFormatAnswer(nullptr, 0, E_FAIL);
  system.AddCaptureEndpoint(refused);
  FakeEndpointSpec noId;
  noId.name = L"Virtual Mic";
  // Only reading the id fails. The microphone is still listed, with an empty endpointId.
  noId.idResult = E_OUTOFMEMORY;
  noId.localId = 0x10004;
  noId.driver = Driver(4);
  system.AddCaptureEndpoint(noId);
  AudioDeviceEnumerator list(system.Enumerator().Get());
  list.Refresh(L"No sound");
  // Numbering counts only the microphones that are listed, so noId, the third one added, becomes
  // #1.
  ExpectList(list, {{L"Virtual Mic #1", L"", 1, kAudioVirtualMicrophone}, kNone}, "failing microphones");
}

TEST_F(AudioDevicesTest, TheEntryForNoSoundStaysWhenSpeakersCannotBeListed) {
  FakeAudioSystem system;
  AddMic(system, L"Virtual Mic", L"{capture-1}", 3);
  AddSpeaker(system, L"Speakers", L"{render-1}");
  // The speakers cannot be listed, but the microphones and the entry for no sound remain.
  system.FailListing(eRender, E_OUTOFMEMORY);
  AudioDeviceEnumerator list(system.Enumerator().Get());
  list.Refresh(L"No sound");
  ExpectList(list, {{L"Virtual Mic #1", L"{capture-1}", 1, kAudioVirtualMicrophone}, kNone}, "render list fails");

  // The render failure set above still holds, so now both lists fail.
  system.FailListing(eCapture, E_OUTOFMEMORY);
  list.Refresh(L"No sound");
  ExpectList(list, {kNone}, "both lists fail");
}

// The writer finds the microphone an entry names by its endpoint id: after
// the menu was made, a microphone that went away shifts the positions, and
// the entry's number would then point at the wrong microphone.
TEST_F(AudioDevicesTest, TheWriterFindsTheChosenMicrophoneById) {
  FakeAudioSystem before;
  AddMic(before, L"Mic A", L"{capture-a}", 3);
  AddMic(before, L"Mic B", L"{capture-b}", 4);
  AudioDeviceEnumerator list(before.Enumerator().Get());
  list.Refresh(L"No sound");
  // Entry 1 is the second microphone, "Mic B", numbered 2. It is copied by value for use with the
  // writer later.
  const AudioDeviceEntry chosen = *list.Entry(1);  // "Mic B #2"
  ASSERT_EQ(chosen.number, 2);

  // A separate FakeAudioSystem in which only Mic B remains, at position 0.
  FakeAudioSystem after;  // Mic A unplugged before the phone's sound starts
  AddMic(after, L"Mic B", L"{capture-b}", 4);
  AuvraDrv writer(after.Enumerator().Get());
  ASSERT_TRUE(writer.Enumerate());
  // Position number - 1 = 1 does not exist in a list of one.
  EXPECT_FALSE(writer.SelectDevice(chosen.number - 1)) << "by position there is no second microphone now";
  ASSERT_TRUE(writer.SelectDeviceById(chosen.endpointId));
  EXPECT_EQ(writer.SelectedDevice(), 0);
  EXPECT_EQ(writer.Device(0)->friendlyName, L"Mic B");
  // An id that is gone and an empty id both fail, and the selection made by id stays at 0.
  EXPECT_FALSE(writer.SelectDeviceById(L"{capture-a}"));
  EXPECT_FALSE(writer.SelectDeviceById(L""));
  EXPECT_EQ(writer.SelectedDevice(), 0);
}

// Wine's own Core Audio, on the test environment's null sound device: every
// active render endpoint it lists, in its order, then the entry for no sound.
TEST_F(AudioDevicesTest, WinesOwnEndpoints) {
  ComPtr<IMMDeviceEnumerator> devices;
  ASSERT_TRUE(SUCCEEDED(
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices))));
  ComPtr<IMMDeviceCollection> render;
  ASSERT_TRUE(SUCCEEDED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &render)));
  UINT count = 0;
  ASSERT_TRUE(SUCCEEDED(render->GetCount(&count)));
  std::vector<std::wstring> ids;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    LPWSTR id = nullptr;
    ASSERT_TRUE(SUCCEEDED(render->Item(i, &device)));
    ASSERT_TRUE(SUCCEEDED(device->GetId(&id)));
    ids.emplace_back(id);
    CoTaskMemFree(id);
  }
  printf("Wine lists %u render endpoint(s)\n", count);

  AudioDeviceEnumerator list;  // the system's endpoints
  list.Refresh(L"No sound");
  // One entry per render endpoint plus the entry for no sound: no microphone is expected among
  // Wine's endpoints.
  ASSERT_EQ(list.Count(), static_cast<int>(ids.size()) + 1);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list.Entry(static_cast<int>(i))->endpointId, ids[i]);
    EXPECT_EQ(list.Entry(static_cast<int>(i))->kind, kAudioSpeaker);
    EXPECT_FALSE(list.Entry(static_cast<int>(i))->text.empty());
    printf("  %ls\n", list.Entry(static_cast<int>(i))->text.c_str());
  }
  EXPECT_EQ(list.Entry(list.Count() - 1)->endpointId, L"mute");
  // Indexes outside 0 to Count()-1, above or below, give nullptr.
  EXPECT_EQ(list.Entry(list.Count()), nullptr);
  EXPECT_EQ(list.Entry(-1), nullptr);
}

}  // namespace
