// Nothing thrown inside a self-test (here: by the conversion) leaves its C
// entry point: one failure line on standard error, and -1.
#include <gtest/gtest.h>

#include "ContextTimer.h"
#include "FakeConversion.h"
#include "OutputCapture.h"

#include <stdexcept>

namespace {

TEST(SelfTestGuard, ThrowingConversionIsOneFailureLine)
{
    fakeConversion::setHook([](t_HiResTime) { throw std::runtime_error("no clock"); });
    OutputCapture capture;
    const int overhead = testTimerOverhead(10);
    const int accuracy = testTimerAccuracy(1);
    capture.stop();
    fakeConversion::setHook(nullptr);
    EXPECT_EQ(-1, overhead);
    EXPECT_EQ(-1, accuracy);
    EXPECT_EQ(std::vector<std::string>{"test of GetHiResTicks(): 10 loops ..."}, capture.out());
    EXPECT_EQ((std::vector<std::string>{"testTimerOverhead: failed (no clock)",
                                        "testTimerAccuracy: failed (no clock)"}),
              capture.err());
}

}  // namespace
