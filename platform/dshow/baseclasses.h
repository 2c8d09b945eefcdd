// The DirectShow base layer in one include: COM objects and aggregation,
// locks and events, the worker thread, media types, enumerators, filters and
// pins, push sources, renderers, stream control, property pages, and the
// class factory with the DLL entry points and registration helpers.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <amvideo.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "platform/dshow/combase.h"
#include "platform/dshow/enums.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/filter.h"
#include "platform/dshow/mediatype.h"
#include "platform/dshow/pins.h"
#include "platform/dshow/proppage.h"
#include "platform/dshow/registration.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/streamcontrol.h"
#include "platform/dshow/sync.h"
#include "platform/dshow/thread.h"
