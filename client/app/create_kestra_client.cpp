// The media pipeline is plugged in here. Until it is, the client gets a sink
// that drops the stream and a transport without a camera, so that the link
// runs (serves phones, answers discovery) on its own.
#include <winsock2.h>

#include "client/app/create_kestra_client.h"

#include <memory>

#include "client/link/kestra_client_impl.h"

namespace {

class DroppingMediaSink : public MediaSink {
public:
  void Start(const StartInformation& info) override { format_ = static_cast<const MediaFormat&>(info); }
  void PushVideoTag(const MediaMessage&) override {}
  void PushAudioTag(const MediaMessage&) override {}
  void Stop() override {}
  void SetInstanceIndex(int) override {}
  int GetDecoderMode() override { return decoderMode_; }
  void SetRequestedDecoderMode(int mode) override { decoderMode_ = mode; }
  void SetAudioOutput(const wchar_t*, bool, int) override {}
  MediaFormat Format() override { return format_; }
  void PushFrame(const BYTE*, int, int, int) override {}
  void Snapshot(const std::wstring&) override {}
  bool StartRecord(const std::wstring&) override { return false; }
  void StopRecord() override {}

private:
  MediaFormat format_;
  int decoderMode_ = 0;
};

class NoCameraTransport : public CameraTransport {
public:
  bool Open() override { return true; }
  void Close() override {}
  bool IsCameraInUse() override { return false; }
  void GetVideoSize(int* width, int* height) override {
    *width = 640;
    *height = 480;
  }
  void SetNotifyWindow(HWND) override {}
  void SetFormat(int, int, int) override {}
  void PushFrame(const BYTE*, int, int, int) override {}
  void Snapshot(const std::wstring&) override {}
};

}  // namespace

void CreateKestraClient(IKestraClient** client, HRESULT* result, int instanceIndex, int instanceCount) {
  auto* impl = new KestraClientImpl(instanceIndex, instanceCount, std::make_unique<DroppingMediaSink>(),
                                    std::make_unique<NoCameraTransport>());
  if (result) *result = impl->Opened() ? S_OK : E_FAIL;
  if (client) {
    *client = impl;
  } else {
    impl->Stop();
    delete impl;
  }
}
