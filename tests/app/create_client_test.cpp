// The client as the application makes it (CreateKestraClient): it serves a
// phone over loopback with the media side it is given today.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "client/app/create_kestra_client.h"
#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "tests/link/link_test_support.h"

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

TEST(CreateKestraClientTest, MakesAClientThatServesPhones) {
  LinkNetwork().loopbackOnly = true;
  LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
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
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(connected, 5000));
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

}  // namespace
