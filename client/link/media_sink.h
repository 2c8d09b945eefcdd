// What the phone link needs of the media pipeline, as two small interfaces,
// so that the link can be built and tested on its own:
//
//   MediaSink        the media centre: turns the start information and the
//                    phone's media messages into decoded video and audio,
//                    and routes snapshots, recording and idle pictures
//   CameraTransport  the camera transport: how pictures reach the virtual
//                    camera, chosen once when the client is made
//
// The client owns one of each. Start, the pushes and Stop run on the
// serving thread, one cycle per phone connection; the other operations run
// on the user-interface thread.
//
// What crosses this seam is parsed once, by the link: the accepted start
// information as a `StartInformation`, each media message as a
// `MediaMessage` (protocol.h). The sink reads no wire bytes of its own.
#pragma once

#include <windows.h>

#include <string>

#include "client/link/protocol.h"

class MediaSink {
public:
  virtual ~MediaSink() = default;

  // --- serving thread --------------------------------------------------------
  // Opens the media side of a connection with its accepted start
  // information; builds the graphs on the calling thread.
  virtual void Start(const StartInformation& info) = 0;
  // One media message of type Video or Audio, its payload all present (the
  // views are valid during the call only). A message that is not
  // `wellFormed` is the sink's to drop.
  virtual void PushVideoTag(const MediaMessage& message) = 0;
  virtual void PushAudioTag(const MediaMessage& message) = 0;
  // Ends the media side of the connection; pushes are dropped until the next
  // Start.
  virtual void Stop() = 0;

  // --- user-interface thread --------------------------------------------------
  virtual void SetInstanceIndex(int index) = 0;
  // The decoder mode the renderer uses now, and the one to use from the next
  // connection on.
  virtual int GetDecoderMode() = 0;
  virtual void SetRequestedDecoderMode(int mode) = 0;
  // Takes effect at the next Start; a null id means the default output.
  virtual void SetAudioOutput(const wchar_t* endpointId, bool mute, int auvraSelection) = 0;
  // The format of the current (or last) connection.
  virtual MediaFormat Format() = 0;
  virtual void PushFrame(const BYTE* pixels, int width, int height, int stride) = 0;
  virtual void Snapshot(const std::wstring& path) = 0;
  virtual bool StartRecord(const std::wstring& path) = 0;
  virtual void StopRecord() = 0;
};

class CameraTransport {
public:
  virtual ~CameraTransport() = default;

  // Chooses the transport; false when no camera transport can be had.
  virtual bool Open() = 0;
  // Releases everything; called once by the socket thread on its way out.
  virtual void Close() = 0;
  virtual bool IsCameraInUse() = 0;
  // Whether the pictures go to the shared-memory camera (false: to a camera
  // of the virtual camera driver, or no transport was had).
  virtual bool UsesSharedMemoryCamera() = 0;
  // The camera's picture size while no phone is connected (never 0 x 0).
  virtual void GetVideoSize(int* width, int* height) = 0;
  virtual void SetNotifyWindow(HWND window) = 0;

  // --- the media sink's calls ---------------------------------------------------
  // The phone's picture format, before the connection's graphs are built;
  // framesPerSecond 0: not known.
  virtual void SetFormat(int width, int height, int framesPerSecond) = 0;
  // One 24-bit picture (bottom-up rows `stride` bytes apart), only taken
  // while a camera application uses the camera.
  virtual void PushFrame(const BYTE* pixels, int width, int height, int stride) = 0;
  // Saves the camera's current picture to the file.
  virtual void Snapshot(const std::wstring& path) = 0;
};
