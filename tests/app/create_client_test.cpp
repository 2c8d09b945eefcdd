// The client as the application makes it (CreateKestraClient), with the real
// media side: with the filter libraries registered it serves a phone over
// loopback; without them (and without the files to register) it reports the
// failure that makes the application ask for a reinstall, and registers
// nothing. Registers the filter libraries machine-wide: SERIAL.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "client/app/hub/create_kestra_client.h"
#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "shared/itavro_renderer.h"
#include "shared/kestra_source_ids.h"
#include "tests/link/link_test_support.h"
#include "tests/road/road_support.h"

namespace {

SocketsUp g_sockets;

// A phone without a clip: the handshake, then it holds the connection.
PhoneSimOptions Idle() {
  PhoneSimOptions o;
  o.realTime = false;
  o.holdMs = -1;
  o.width = 640;
  o.height = 480;
  o.framesPerSecond = 30;
  o.audioSampleRate = 0;
  return o;
}

class CreateKestraClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // as the user-interface thread
    road::UnregisterFilterLibraries();
    LinkNetwork().loopbackOnly = true;
    LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
  }
  void TearDown() override {
    road::UnregisterFilterLibraries();
    CoUninitialize();
  }
};

TEST_F(CreateKestraClientTest, MakesAClientThatServesPhones) {
  ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraRender.ax") + L"\""), 0);
  ASSERT_EQ(road::Regsvr32(L"/s \"" + road::DistFile(L"KestraSource.ax") + L"\""), 0);
  IKestraClient* client = nullptr;
  HRESULT hr = E_UNEXPECTED;
  CreateKestraClient(&client, &hr, 0, 1);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(S_OK, hr);
  HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  client->SetConnectedCallback([connected](bool on) {
    if (on) SetEvent(connected);
  });
  client->Startup(FreePort(SOCK_STREAM));
  {
    PhoneRun phone(static_cast<uint16_t>(static_cast<KestraClientImpl*>(client)->ListenPort()), Idle(), nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(connected, 10000));
    int w = 0, h = 0;
    client->GetVideoSize(&w, &h);
    EXPECT_EQ(640, w);
    EXPECT_EQ(480, h);
    client->SetConnectedCallback(nullptr);
    client->Stop();
    EXPECT_EQ(PhoneSimResult::ByeReceived, phone.Wait());
  }
  delete client;
  CloseHandle(connected);
}

TEST_F(CreateKestraClientTest, WithoutTheFilterLibrariesItReportsTheFailureAndRegistersNothing) {
  // Nothing registered, and the program folder (this test's) holds no
  // KestraRender.ax to register.
  IKestraClient* client = nullptr;
  HRESULT hr = S_OK;
  CreateKestraClient(&client, &hr, 0, 1);
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(E_FAIL, hr) << "the application asks for a reinstall";
  client->Stop();
  delete client;
  Sleep(500);
  EXPECT_FALSE(road::Creatable(CLSID_TavroRenderer));
  EXPECT_FALSE(road::Creatable(CLSID_KestraRenderer));
}

}  // namespace
