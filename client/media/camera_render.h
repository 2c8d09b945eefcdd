// CameraRender: the client's own preview. It opens the virtual camera the
// way any camera application does and plays it into a child video window of
// the owner window (the main window's preview pane):
//
//   driver camera of this instance   with the driver transport: the n-th
//                                    driver camera for instance n
//   otherwise                        the camera source filter of KestraSource
//                                    ("Tavro"), loaded in this process
//
// The graph is: camera -> video renderer (the stock one, else the default
// one), connected directly, else through whatever converters the graph
// builder finds. From the camera source the preview asks for YUY2 when the
// camera offers it, as the connection's media type: the camera's stored
// settings (its colour format included) are never written by the preview,
// so nothing the preview does, or a crash in the middle of it, changes what
// other camera applications get.
//
// A start that fails at any step tears down what it built: afterwards
// IsRunning is false and no graph is held.
//
// One process-wide instance (GetInstance); UI thread only, with COM
// initialised (single-threaded apartment). Calling order: Startup, and only
// when it is true Play; then any of the others; Stop before the next Startup
// and at shutdown (the destructor leaves the graph alone).
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdint>

class CameraRender {
public:
  static CameraRender& GetInstance();

  // Tests make instances of their own; the program uses GetInstance.
  CameraRender() = default;
  // Leaves the graph alone: only Stop tears it down. What is still held is
  // left to the end of the process (the one instance goes after COM has).
  virtual ~CameraRender();
  CameraRender(const CameraRender&) = delete;
  CameraRender& operator=(const CameraRender&) = delete;

  // Builds and connects the preview graph, left stopped. instanceIndex picks
  // the driver camera (0 for the first instance of the program).
  bool Startup(int instanceIndex = 0);
  // Shows the video in `owner` at videoRect and runs the graph; the graph's
  // events are announced to `owner` by `graphEventMessage`. Before a
  // successful Startup it only records the owner.
  void Play(HWND owner, UINT graphEventMessage);
  // Hides the video window, stops and tears down the graph.
  void Stop();
  void Pause();
  void Resume();
  // From a start that succeeded until Stop.
  bool IsRunning() const { return control_ != nullptr; }
  bool IsFullScreen();
  void SetFullScreen(bool on);
  void SetVideoRect(const RECT* rect);
  // Drains the graph's events (on graphEventMessage): full-screen mode lost
  // restarts playback; a completion or abort ends the drain, leaving later
  // events for the next message.
  void HandleGraphEvents();

  // The camera's picture size, learned by Startup (0 until then; kept when a
  // later start cannot learn a plausible one). Read by the preview pane.
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  // Where the video goes inside the owner window; the preview pane writes it
  // directly when it is created and through SetVideoRect afterwards.
  RECT videoRect = {0, 0, 0, 0};

  // Whether the source is the camera source filter (not a driver camera).
  bool IsSharedMemorySource() const { return sharedMemorySource_; }
  // The graph while one is held, for diagnostics and tests.
  IGraphBuilder* Graph() const { return graph_.Get(); }
  HWND Owner() const { return owner_; }

  // The largest picture side taken as plausible.
  static constexpr int32_t kMaxPictureSide = 16384;

private:
  bool CreateDriverSourceFilter(int instanceIndex);
  bool CreateFilterSourceFilter();
  bool CreateVideoRenderFilter();
  bool ConnectSourceToRenderer();
  void LearnPictureSize();
  void SetPictureSize(int32_t width, int32_t height);

  HWND owner_ = nullptr;
  Microsoft::WRL::ComPtr<IGraphBuilder> graph_;
  Microsoft::WRL::ComPtr<IMediaControl> control_;
  Microsoft::WRL::ComPtr<IMediaEventEx> events_;
  Microsoft::WRL::ComPtr<IBaseFilter> source_;
  Microsoft::WRL::ComPtr<IBaseFilter> renderer_;
  Microsoft::WRL::ComPtr<IVideoWindow> window_;
  bool paused_ = false;
  bool sharedMemorySource_ = false;
};
