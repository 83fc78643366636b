// The start-up registration generated from the module's database
// definition: no command or variable exists before it runs, everything
// after.  (The function registry finds an exported function by its symbol
// even before, in EPICS Base as in our stand-in.)
#include <gtest/gtest.h>

#include <iocsh.h>
#include <registryFunction.h>

#include "HiResTime.h"
#include "OutputCapture.h"

extern "C" int tickwiseTest_registerRecordDeviceDriver(void);

namespace {

std::vector<std::string> shellErrors(const char *command)
{
    OutputCapture capture;
    iocshCmd(command);
    capture.stop();
    return capture.err();
}

TEST(Registration, InstallsCommandsFunctionsAndVariableOnlyWhenRun)
{
    const std::vector<std::string> before = shellErrors("GetHiResTicks");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ("Command GetHiResTicks not found.", before.front());
    iocshCmd("var DEBUG_HI_RES_TIME 3");
    EXPECT_EQ(1, DEBUG_HI_RES_TIME);
    // GetHiResTicks is inline, so no symbol stands in for its entry.
    EXPECT_EQ(nullptr, registryFunctionFind("GetHiResTicks"));

    tickwiseTest_registerRecordDeviceDriver();

    typedef t_HiResTime (*TickReader)(void);
    typedef double (*Converter)(t_HiResTime);
    const TickReader reader = reinterpret_cast<TickReader>(registryFunctionFind("GetHiResTicks"));
    const Converter convert =
        reinterpret_cast<Converter>(registryFunctionFind("HiResTicksToSeconds"));
    ASSERT_NE(nullptr, reader);
    ASSERT_NE(nullptr, convert);
    EXPECT_EQ(HiResTicksToSeconds, convert);
    const t_HiResTime first = reader();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, GetHiResTicks());
    DEBUG_HI_RES_TIME = 0;
    EXPECT_EQ(0.0, convert(0));

    EXPECT_TRUE(shellErrors("GetHiResTicks").empty());
    iocshCmd("var DEBUG_HI_RES_TIME 3");
    EXPECT_EQ(3, DEBUG_HI_RES_TIME);
}

TEST(Registration, RunningItTwiceRegistersOnce)
{
    tickwiseTest_registerRecordDeviceDriver();
    const REGISTRYFUNCTION reader = registryFunctionFind("GetHiResTicks");
    OutputCapture again;
    tickwiseTest_registerRecordDeviceDriver();
    again.stop();
    EXPECT_TRUE(again.out().empty()) << again.out().front();
    EXPECT_TRUE(again.err().empty()) << again.err().front();
    EXPECT_EQ(reader, registryFunctionFind("GetHiResTicks"));
    EXPECT_TRUE(shellErrors("HiResTicksToSeconds 0").empty());
}

}  // namespace
