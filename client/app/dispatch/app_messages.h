// Window messages of the client's main frame.
#pragma once

#include <windows.h>

#include "shared/camera_state.h"

// Registered by Run, in this order, before the main frame is created.
extern UINT WM_TRAY_NOTIFY;
extern UINT WM_PREVIEW_START;
extern UINT WM_PREVIEW_RESTART;
extern UINT WM_GRAPH_EVENT;
extern UINT WM_PROTOCOL_ERROR;
extern UINT WM_PHONE_COMMAND;

void RegisterAppMessages();
