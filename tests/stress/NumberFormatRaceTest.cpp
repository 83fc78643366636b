// The library's lines write doubles in std::cout's notation and precision,
// which the reports change.  A line built on one thread while a report on
// another changes the format must read it under the same lock: under
// ThreadSanitizer an unguarded read fails the test.  Elsewhere the test
// checks that every line came out whole, its double in one of the two
// formats std::cout is ever in here.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

struct Writer {
    const char *name;
    int debugLevel;  // DEBUG_HI_RES_TIME while it writes
    std::function<void()> write;
    std::regex line;  // every line it writes but the reports'
};

// A double as std::cout writes it by default, or as the reports leave it.
const std::string generalOrFixed = R"((-?\d+(\.\d+)?(e[-+]\d\d)?))";

const Writer writers[] = {
    // The reports' own conversions are traced too, on their thread.
    {"TracedConversion", 2, [] { HiResTicksToSeconds(12345); },
     std::regex(R"(HiResTicksToSeconds: (tickCount   = \d+|seconds     = )" + generalOrFixed + ")")},
    {"SelfTest", 0, [] { testTimerOverhead(10); },
     std::regex(R"(test of (GetHiResTicks\(\)|ContextTimer): 10 loops \.\.\.|Avg for 10 loops = )" +
                generalOrFixed + " ns")},
};

void PrintTo(const Writer &writer, std::ostream *os)
{
    *os << writer.name;
}

class LinesWhileAReportChangesTheFormat : public testing::TestWithParam<Writer> {};

TEST_P(LinesWhileAReportChangesTheFormat, ReadItUnderTheReportsLock)
{
    const Writer &writer = GetParam();
    DEBUG_HI_RES_TIME = 0;
    HiResTicksToSeconds(0);  // calibrated before the threads start
    ContextTimerMax rec("numberFormat");
    rec.NewDur(1000);
    DEBUG_HI_RES_TIME = writer.debugLevel;

    OutputCapture capture;
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop) {
            ContextTimerMax::ShowAllContextTimers();
            ContextTimerMax::ShowContextTimer("numberFormat");
        }
    });
    for (int i = 0; i < 300; ++i)
        writer.write();
    stop = true;
    reporter.join();
    DEBUG_HI_RES_TIME = 0;
    capture.stop();

    const std::regex report(".*sec, Cnt.*Hz.*");
    long written = 0;
    for (const std::string &line : capture.out()) {
        if (std::regex_match(line, report))
            continue;
        ++written;
        EXPECT_TRUE(std::regex_match(line, writer.line)) << line;
    }
    EXPECT_GE(written, 600);
    EXPECT_TRUE(capture.err().empty());
}

INSTANTIATE_TEST_SUITE_P(NumberFormat, LinesWhileAReportChangesTheFormat, testing::ValuesIn(writers),
                         [](const testing::TestParamInfo<Writer> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
