// timerAccuracyProbe [SECONDS]
//
// Runs the library's accuracy self-test, testTimerAccuracy(SECONDS) (default
// 5), once in this fresh process, with standard output set to 12
// significant digits: the self-test writes its durations in the stream's
// current format, and the default six digits resolve a 5-second duration
// only to 10 microseconds (2 ppm).  Then prints the calibrated rate.
//
// Exit status: the self-test's status, or 3 when this libtickwise has no
// testTimerAccuracy.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>

#include "HiResTime.h"

int main(int argc, char **argv)
{
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 5;

    // Looked up at run time so that this builds before the self-tests exist.
    using TestFn = int (*)(unsigned);
    auto test = reinterpret_cast<TestFn>(dlsym(RTLD_DEFAULT, "testTimerAccuracy"));
    if (!test) {
        std::fprintf(stderr, "timerAccuracyProbe: this libtickwise has no testTimerAccuracy\n");
        return 3;
    }

    std::cout << std::setprecision(12);
    const int status = test(seconds);
    std::cout << "timerAccuracyProbe: ticks per second " << HiResTicksPerSecond() << std::endl;
    return status == 0 ? 0 : 1;
}
