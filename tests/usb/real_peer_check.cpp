// usbmux_real_peer: our usbmuxd client against whatever service
// USBMUXD_SOCKET_ADDRESS points at, run by real-usbmuxd-check.sh against
// Debian's usbmuxd daemon (no device attached, bridged to TCP). Checks that
// the daemon accepts our Listen and keeps the subscription open, answers our
// ListDevices with an empty list, and refuses a Connect to a device it does
// not have with the matching error. Prints one line per check; exit 0 when
// all hold.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/usbmux/usbmux_client.h"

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

bool WaitListening(void* context, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (usbmuxd_subscription_listening(context)) return true;
    Sleep(50);
  }
  return usbmuxd_subscription_listening(context);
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
  std::fflush(stdout);
  return g_failures ? 1 : 0;
}
