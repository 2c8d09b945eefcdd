// The phone-link client with its media side: the camera transport
// (FilterReceiver, which chooses how pictures reach the virtual camera and
// registers the filter libraries when needed) and the media centre, which
// borrows the transport and owns the media renderer.
#include <winsock2.h>

#include "client/app/hub/create_kestra_client.h"

#include <memory>

#include "client/link/kestra_client_impl.h"
#include "client/media/filter_receiver.h"
#include "client/media/media_center.h"

void CreateKestraClient(IKestraClient** client, HRESULT* result, int instanceIndex, int instanceCount) {
  auto receiver = std::make_unique<FilterReceiver>(instanceIndex);
  // The client owns both; the media centre's pointer to the transport stays
  // valid as long as the media centre is used.
  auto media = std::make_unique<MediaCenter>(nullptr, receiver.get());
  auto* impl = new KestraClientImpl(instanceIndex, instanceCount, std::move(media), std::move(receiver));
  if (result) *result = impl->Opened() ? S_OK : E_FAIL;
  if (client) {
    *client = impl;
  } else {
    impl->Stop();
    delete impl;
  }
}
