#include "client/link/link_network.h"

LinkNetworkSettings& LinkNetwork() {
  static LinkNetworkSettings settings;
  return settings;
}
