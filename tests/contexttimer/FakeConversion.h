// A stand-in for libtickwise's HiResTicksToSeconds, compiled into a test
// program.  The program's definition takes the place of the library's for
// the whole process (the library calls its exported functions through the
// dynamic linker), so reports and queries convert with a rule the test
// chooses instead of the calibrated clock: no calibration second, and
// seconds exactly as the test wants them.
#pragma once

#include "HiResTime.h"

#include <functional>
#include <vector>

namespace fakeConversion {

// How tick counts become seconds; the default is ticks / 1e9.
void setRule(std::function<double(t_HiResTime)> rule);

// Runs inside every conversion, after it was logged and before it returns.
void setHook(std::function<void(t_HiResTime)> hook);

// The tick counts converted so far, in call order.
std::vector<t_HiResTime> calls();
void clearCalls();

}  // namespace fakeConversion
