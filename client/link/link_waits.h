// Waits of the phone link's threads that stop or pause a connection.
#pragma once

#include <windows.h>

// Waits for a thread to end while serving the messages that other threads
// send to this one: a callback on the waited-for thread may be waiting for
// this thread (the user-interface thread) to run its work.
void WaitForThreadEnd(HANDLE thread);

// Sleeps at least `ms`, measured on the steady clock: a single Sleep may
// come back early.
void PauseAtLeast(DWORD ms);
