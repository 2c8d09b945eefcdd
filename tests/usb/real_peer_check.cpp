// usbmux_real_peer: our usbmuxd client against whatever service
// USBMUXD_SOCKET_ADDRESS points at, run by real-usbmuxd-check.sh against
// Debian's usbmuxd daemon (no device attached, bridged to TCP). Checks that
// the daemon accepts our Listen and keeps the subscription open, answers our
// ListDevices with an empty list, and refuses a Connect to a device it does
// not have with the matching error; then that the phone-link client, once
// started, subscribes and keeps listening until it stops; and that the
// daemon's log (TAVRO_REAL_USBMUXD_LOG) counts every one of these clients.
// Prints one line per check; exit 0 when all hold.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/link/kestra_client_impl.h"
#include "client/link/link_network.h"
#include "platform/usbmux/usbmux_client.h"
#include "tests/doubles/fakemedia/recording_media.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int value) {
  std::printf("%s: %s (%d)\n", ok ? "ok" : "FAILED", what, value);
  if (!ok) ++g_failures;
}

void NoEvents(const UsbmuxEvent* event, void*) {
  std::printf("FAILED: unexpected device event %d for device %u\n", event->event, event->device.handle);
  ++g_failures;
}

template <typename Test>
bool WaitFor(Test done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

bool WaitListening(void* context, int timeoutMs) {
  return WaitFor([context] { return usbmuxd_subscription_listening(context); }, timeoutMs);
}

// A port of 127.0.0.1 that nobody uses at the moment.
uint16_t FreePort(int type) {
  SOCKET s = socket(AF_INET, type, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// The phone-link client on a port of its own, with stand-ins for the media
// side: it subscribes at Startup and ends the subscription at Stop.
void CheckClient() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  LinkNetwork().loopbackOnly = true;
  LinkNetwork().discoveryPort = FreePort(SOCK_DGRAM);
  KestraClientImpl client(0, 1, std::make_unique<RecordingMediaSink>(), std::make_unique<FakeCameraTransport>());
  const int started = client.Startup(FreePort(SOCK_STREAM));
  Check(started == 0, "the client's Startup subscribes", started);
  Check(WaitFor([&] { return client.IsUsbListening(); }, 10000), "the client listens to the daemon", 1);
  Sleep(1500);
  Check(client.IsUsbListening(), "and keeps listening", 1);
  client.Stop();
  Check(!client.IsUsbListening(), "Stop ends the subscription", 0);
  WSACleanup();
}

// How many clients the daemon's log reports as accepted.
int AcceptedClients() {
  char path[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("TAVRO_REAL_USBMUXD_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path) return -1;
  std::string log;
  if (FILE* f = std::fopen(path, "rb")) {
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, got);
    std::fclose(f);
  }
  int count = 0;
  for (size_t at = log.find("Client "); at != std::string::npos; at = log.find("Client ", at + 1)) {
    const size_t end = log.find('\n', at);
    if (log.substr(at, end - at).find(" accepted") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int main() {
  int context = 0;
  const int subscribed = usbmuxd_subscribe(&NoEvents, &context);
  Check(subscribed == 0, "subscribe", subscribed);
  Check(WaitListening(&context, 10000), "the daemon accepted Listen", 1);

  std::vector<UsbmuxDevice> devices;
  const int count = usbmuxd_get_device_list(&devices);
  Check(count == 0, "ListDevices answered with an empty list", count);

  const int connection = usbmuxd_connect(1, 5895);
  Check(connection == kUsbmuxErrNoDevice, "Connect to an absent device refused as no such device", connection);

  Sleep(1500);
  Check(usbmuxd_subscription_listening(&context), "the subscription stays open", 1);
  const int unsubscribed = usbmuxd_unsubscribe(&context);
  Check(unsubscribed == 0, "unsubscribe", unsubscribed);

  CheckClient();
  // The script's port probe and our four clients: the subscription, the
  // list, the connect and the phone-link client's subscription.
  const int accepted = AcceptedClients();
  Check(accepted >= 5, "the daemon accepted every client", accepted);
  std::fflush(stdout);
  return g_failures ? 1 : 0;
}
