// The factory of the phone-link client: the one place where the real objects
// behind `IKestraClient` are put together (the client with its media sink and
// camera transport). The only caller is the application's start-up.
#pragma once

#include <windows.h>

#include "client/link/kestra_client.h"

// Makes the client on the user-interface thread (COM initialised). *result
// is S_OK, or E_FAIL when the camera transport could not be opened (the
// filter libraries are not usable: the user is asked to reinstall); the
// client is handed over in both cases (with a null `client` it is stopped
// and deleted here).
void CreateKestraClient(IKestraClient** client, HRESULT* result, int instanceIndex, int instanceCount);
