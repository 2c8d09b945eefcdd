// The capture pin's clock: a 64-bit monotonic time in 100 ns units (the
// performance counter), so sample times neither wrap after 49 days nor jump
// with the wall clock.
#pragma once

#include <cstdint>

int64_t StreamClockNow();
