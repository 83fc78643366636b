// The registry outlives every record: a library initialised before
// libtickwise registers a static record, and at the end of the process,
// after libtickwise's own static objects are gone, that library destroys
// its record and still uses the registry.
#include <gtest/gtest.h>

#include "ProcessRunner.h"

#include <string>
#include <vector>

namespace {

TEST(ContextTimerLifetime, StaticRecordOfAnotherLibraryBeforeAndAfterLibtickwise)
{
    // The loader's trace of initialisations shows the order it chose.
    const ProcessResult run = runProgram({STATIC_RECORD_PROGRAM}, 120, {"LD_DEBUG=libs"});
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;

    std::vector<std::string> inits;
    for (const auto &line : run.err)
        if (line.find("calling init: ") != std::string::npos)
            inits.push_back(line.substr(line.find("calling init: ") + 14));
    const auto position = [&inits](const std::string &stem) {
        for (size_t i = 0; i < inits.size(); ++i)
            if (inits[i].find(stem) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    };
    const int library = position(STATIC_RECORD_LIBRARY);
    const int tickwise = position("/libtickwise.so");
    ASSERT_NE(-1, library);
    ASSERT_NE(-1, tickwise);
    ASSERT_LT(library, tickwise) << "the test library must be initialised first";

    // The record registered before libtickwise was initialised is still
    // listed, with what it was fed at load.
    ASSERT_EQ(4u, run.out.size());
    EXPECT_EQ("count 3, sum 6000, max 3000, min 1000", run.out[0]);
    EXPECT_EQ(0u, run.out[1].find("staticLibraryRecord                                         "
                                  ": CUM="))
        << run.out[1];
    EXPECT_NE(std::string::npos, run.out[1].find("Cnt=      3, Rate = ")) << run.out[1];
    // At exit: the static record has left the registry, a new record enters
    // and is reported, and after the reset nothing is.
    EXPECT_EQ(0u, run.out[2].find("CUM = ")) << run.out[2];
    EXPECT_NE(std::string::npos, run.out[2].find("Cnt =       1, Rate = ")) << run.out[2];
    EXPECT_NE(std::string::npos, run.out[2].find("Hz, context = lateRecord")) << run.out[2];
    EXPECT_EQ("staticRecordLibrary: finalised", run.out[3]);
}

}  // namespace
