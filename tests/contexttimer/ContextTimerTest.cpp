// The scoped ContextTimer, and a report made with the real clock.
#include <gtest/gtest.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>

namespace {

static_assert(!std::is_copy_constructible<ContextTimer>::value, "timers are not copied");
static_assert(!std::is_copy_assignable<ContextTimer>::value, "timers are not assigned");

TEST(ContextTimer, EmptyScopeFeedsOneDurationBetweenTwoReads)
{
    ContextTimerMax rec("scope");
    const t_HiResTime before = ContextTimer::GetCurTime();
    {
        ContextTimer contextTimer(rec);
    }
    const t_HiResTime after = ContextTimer::GetCurTime();
    ASSERT_EQ(1u, rec.GetCount());
    EXPECT_GE(rec.GetDurCum(), 0);
    EXPECT_LE(rec.GetDurCum(), after - before);
}

TEST(ContextTimer, DisabledRecordIsNotFedWhicheverEndItWasDisabledAt)
{
    struct Case {
        const char *label;
        bool enabledAtConstruction;
        bool enabledAtDestruction;
    };
    const Case cases[] = {
        {"disabled throughout", false, false},
        {"disabled during the pass", true, false},
        {"enabled during the pass: no start tick was taken", false, true},
    };
    for (const Case &c : cases) {
        ContextTimerMax rec("flag");
        if (!c.enabledAtConstruction)
            rec.Disable();
        {
            ContextTimer contextTimer(rec);
            if (!c.enabledAtConstruction) {
                EXPECT_EQ(0, contextTimer.GetDur()) << c.label;
            }
            if (c.enabledAtDestruction)
                rec.Enable();
            else
                rec.Disable();
        }
        EXPECT_EQ(0u, rec.GetCount()) << c.label;
        EXPECT_EQ(0, rec.GetDurCum()) << c.label;
    }
}

TEST(ContextTimer, NestedTimersFeedTheInnerDurationFirst)
{
    ContextTimerMax rec("nested");
    t_HiResTime innerDur = 0;
    {
        ContextTimer outer(rec);
        {
            ContextTimer inner(rec);
        }
        ASSERT_EQ(1u, rec.GetCount());
        innerDur = rec.GetDurCum();
    }
    ASSERT_EQ(2u, rec.GetCount());
    const t_HiResTime outerDur = rec.GetDurCum() - innerDur;
    // The outer pass holds the inner one and its NewDur.
    EXPECT_GT(outerDur, innerDur);
    EXPECT_EQ(outerDur, rec.GetDurMax());
    EXPECT_EQ(innerDur, rec.GetDurMin());
}

TEST(ContextTimer, GetDurIsTheTicksSoFarAndFeedsNothing)
{
    ContextTimerMax rec("sofar");
    t_HiResTime first = 0, second = 0;
    {
        ContextTimer contextTimer(rec);
        first = contextTimer.GetDur();
        second = contextTimer.GetDur();
        EXPECT_EQ(0u, rec.GetCount());
    }
    EXPECT_GE(first, 0);
    EXPECT_GE(second, first);
    ASSERT_EQ(1u, rec.GetCount());
    EXPECT_GE(rec.GetDurCum(), second);
}

// With the real clock the first report calibrates, and at debug level 2
// every conversion traces itself: all of it comes before the report line.
TEST(ContextTimerReportRealClock, DiagnosticLinesComeBeforeTheLine)
{
    ContextTimerMax rec("realClock");
    {
        ContextTimer contextTimer(rec);
    }
    const int savedLevel = DEBUG_HI_RES_TIME;
    DEBUG_HI_RES_TIME = 2;
    OutputCapture capture;
    ContextTimerMax::ShowAllContextTimers();
    ContextTimerMax::ShowContextTimer("realClock");
    capture.stop();
    DEBUG_HI_RES_TIME = savedLevel;

    const std::regex diagnostic("(CalibrateHiResTicksPerSec|HiResTicksToSeconds): .*");
    const reportLines::Line showAllLine = reportLines::showAll("realClock", 1);
    const reportLines::Line showOneLine = reportLines::showOne("realClock", 1);
    std::vector<std::string> reports;
    bool calibrated = false;
    for (const std::string &line : capture.out()) {
        if (std::regex_match(line, diagnostic)) {
            calibrated = calibrated || line.find("ScaleFactor") != std::string::npos;
            continue;
        }
        reports.push_back(line);
    }
    EXPECT_TRUE(calibrated);
    ASSERT_EQ(2u, reports.size());
    EXPECT_TRUE(showAllLine.matches(reports[0])) << reports[0];
    EXPECT_TRUE(showOneLine.matches(reports[1])) << reports[1];
    // Each report line is the last line of its report: the traces of the
    // second report's conversions come between the two.
    const std::vector<std::string> &out = capture.out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(reports[1], out.back());
    const auto first = std::find(out.begin(), out.end(), reports[0]);
    ASSERT_NE(out.end(), first);
    // Five conversions of two trace lines each per report; the first report
    // also calibrated before its line.
    EXPECT_GT(first - out.begin(), 10);
    EXPECT_EQ(10, out.end() - 1 - (first + 1));
}

}  // namespace

namespace {

// The process's first report calibrates the clock (about a second) before
// it converts; the rates it prints still count only up to the moment the
// records were copied, so they equal those of a later report.
TEST(ContextTimer, FirstReportOfTheProcessGivesTheRateOfALaterOne)
{
    // Fed about every millisecond, by a thread of its own, throughout.
    ContextTimerMax rec("firstReport");
    std::atomic<bool> stop{false};
    std::thread feeder([&rec, &stop] {
        while (!stop) {
            ContextTimer contextTimer(rec);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    auto reportedRate = [] {
        OutputCapture capture;
        ContextTimerMax::ShowAllContextTimers();
        capture.stop();
        std::smatch m;
        for (const std::string &line : capture.out())
            if (std::regex_match(line, m,
                                 std::regex(R"(.*Rate = +([0-9.]+)Hz, context = firstReport)")))
                return std::stod(m[1]);
        ADD_FAILURE() << testing::PrintToString(capture.out());
        return 0.0;
    };
    const double first = reportedRate();  // calibrates
    const double later = reportedRate();
    stop = true;
    feeder.join();
    std::cout << "rates " << first << " Hz, then " << later << " Hz\n";
    // Counting the calibration second in would cut the first to a quarter.
    // The bounds leave room for a feeder that a loaded machine lets sleep
    // longer during one of the two windows.
    EXPECT_GT(first, 0.5 * later);
    EXPECT_LT(first, 2.0 * later);
}

}  // namespace
