// ContextTimerMax on its own: recording durations, the average and the rate
// window, the record's stopwatch, and the registry's order.  Seconds come
// from FakeConversion (ticks / 1e9 unless a test sets a rule).
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "ContextTimerMaxTestPeer.h"
#include "FakeConversion.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// Checks what one record computes from the durations it is given, and where it stands in the
// registry. Tests feed fixed tick counts through NewDur and compare the getters exactly; where the
// real clock is involved, they take readings before and after a call and check that the result
// lies between those bounds. Records are mostly locals, because the registry is shared by the
// whole process and a record leaves it on destruction. The fake conversion is shared too: a rule
// applies to every later conversion until it is replaced, and its call list must be cleared before
// a test counts calls.
static_assert(!std::is_copy_constructible<ContextTimerMax>::value, "records are not copied");
static_assert(!std::is_copy_assignable<ContextTimerMax>::value, "records are not assigned");
static_assert(std::has_virtual_destructor<ContextTimerMax>::value, "deletable through a pointer");

const t_HiResTime largest = std::numeric_limits<t_HiResTime>::max();
// Written this way because -largest is representable while negating the smallest value is not.
const t_HiResTime smallest = -largest - 1;

// Waits until the tick counter has moved on by at least n ticks.
void spinTicks(t_HiResTime n)
{
    // Comparing a difference with n makes the wait independent of the counter's starting value.
    // The loop uses the same counter that the rate window is measured with.
    const t_HiResTime start = ContextTimerMax::GetCurTime();
    while (ContextTimerMax::GetCurTime() - start < n) {
    }
}

// The names in the lines of ShowAllContextTimers, in order.
std::vector<std::string> reportedNames()
{
    // An unfed record leaves no line, so tests feed each record before expecting its name here.
    // The capture is stopped before its lines are read.
    OutputCapture capture;
    ContextTimerMax::ShowAllContextTimers();
    capture.stop();
    return reportLines::contextNames(capture.out());
}

// One sequence for NewDur, in feeding order, with the four values the record must hold afterwards.
struct NewDurCase {
    const char *label;
    std::vector<t_HiResTime> durations;
    t_HiResTime cum;
    unsigned int count;
    t_HiResTime max;
    t_HiResTime min;
};

// GoogleTest finds this by argument-dependent lookup and shows the label in place of the raw bytes
// of the struct.
void PrintTo(const NewDurCase &c, std::ostream *os)
{
    *os << c.label;
}

class NewDurSequence : public testing::TestWithParam<NewDurCase> {};

TEST_P(NewDurSequence, SumCountAndExtremes)
{
    const NewDurCase &c = GetParam();
    ContextTimerMax rec("sequence");
    for (t_HiResTime dur : c.durations)
        rec.NewDur(dur);
    EXPECT_EQ(c.cum, rec.GetDurCum());
    EXPECT_EQ(c.count, rec.GetCount());
    EXPECT_EQ(c.max, rec.GetDurMax());
    EXPECT_EQ(c.min, rec.GetDurMin());
    // A record whose count is 0 is not reported, even if its sum is not 0.
    EXPECT_EQ(c.count == 0 ? 0u : 1u, reportedNames().size());
}

// Mixed adds up as 7 - 2 + 0 + 11 + 3 + 11 = 30 over six durations. In sumWraps, largest + 1 wraps
// to smallest and the second tick gives smallest + 1, while the extremes stay right. The labels
// become test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    ContextTimerMax, NewDurSequence,
    testing::Values(
        NewDurCase{"none", {}, 0, 0, 0, largest},
        NewDurCase{"five", {5}, 5, 1, 5, 5},
        NewDurCase{"zero", {0}, 0, 1, 0, 0},
        // The maximum starts at 0, so a negative duration never becomes it.
        NewDurCase{"minusThree", {-3}, -3, 1, 0, -3},
        NewDurCase{"mixed", {7, -2, 0, 11, 3, 11}, 30, 6, 11, -2},
        NewDurCase{"sumWraps", {largest, 2}, smallest + 1, 2, largest, 2}),
    [](const testing::TestParamInfo<NewDurCase> &info) { return std::string(info.param.label); });

// Past 2^32 durations the count goes on in 64 bits: the average, the rate,
// the copy by name and the reports use it whole, and GetCount stops at its
// largest value, so the record never reads as empty.
TEST(ContextTimerMax, CountGoesOnPastFourBillion)
{
    struct Case {
        unsigned long long countBefore;  // then two more durations
        unsigned int getCount;
    };
    // GetCount is held at 4294967295: 4294967290 + 2 still fits and is returned as it is, but
    // 4294967294 + 2 = 4294967296 does not.
    const Case cases[] = {
        {4294967290ULL, 4294967292u},
        {4294967293ULL, 4294967295u},  // exactly the largest unsigned int
        {4294967294ULL, 4294967295u},  // 2^32: would have wrapped to 0
        {4294967295ULL, 4294967295u},
        {1ULL << 40, 4294967295u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.countBefore);
        ContextTimerMax rec("bigCount");
        rec.NewDur(10);
        // Replaces the count alone. The sum keeps its 10 ticks and ends at 10 + 20 + 30 = 60,
        // whatever count is planted.
        ContextTimerMaxTestPeer::setCount(rec, c.countBefore);
        rec.NewDur(20);
        rec.NewDur(30);
        const unsigned long long count = c.countBefore + 2;
        EXPECT_EQ(c.getCount, rec.GetCount());

        ContextTimerStats stats{};
        ASSERT_TRUE(ContextTimerMax::GetStatsByName("bigCount", stats));
        EXPECT_EQ(count, stats.count);
        EXPECT_DOUBLE_EQ(60e-9 / static_cast<double>(count), rec.GetDurAvg());
        // Every conversion now gives 2 seconds, so the rate is exactly count / 2 however long the
        // window really was. The average is checked first because this rule would change its sum
        // as well.
        fakeConversion::setRule([](t_HiResTime) { return 2.0; });
        EXPECT_DOUBLE_EQ(static_cast<double>(count) / 2.0, rec.GetRate());
        // The next round's average again needs ticks / 1e9.
        fakeConversion::setRule(nullptr);

        OutputCapture capture;
        ContextTimerMax::ShowAllContextTimers();
        ContextTimerMax::ShowContextTimer("bigCount");
        capture.stop();
        ASSERT_EQ(2u, capture.out().size());
        // These counts have ten digits or more and overflow the padded field, so no blanks come
        // between the label and the number.
        EXPECT_NE(std::string::npos,
                  capture.out()[0].find("Cnt = " + std::to_string(count) + ", Rate = "))
            << capture.out()[0];
        EXPECT_NE(std::string::npos,
                  capture.out()[1].find("Cnt=" + std::to_string(count) + ", Rate = "))
            << capture.out()[1];
    }
}

TEST(ContextTimerMax, NewRecordIsEmptyEnabledAndLastInTheRegistry)
{
    ContextTimerMax first("first");
    ContextTimerMax rec("second");
    EXPECT_EQ(0u, rec.GetCount());
    EXPECT_EQ(0, rec.GetDurCum());
    EXPECT_EQ(0, rec.GetDurMax());
    // Starting at the largest value lets the first duration become the minimum without a special
    // case.
    EXPECT_EQ(largest, rec.GetDurMin());
    EXPECT_TRUE(rec.IsEnabled());
    first.NewDur(1);
    rec.NewDur(1);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), reportedNames());
}

TEST(ContextTimerMax, NameIsCopied)
{
    char name[] = "original";
    ContextTimerMax rec(name);
    // Had the record kept the caller's pointer, the report would now say Xriginal.
    name[0] = 'X';
    rec.NewDur(1);
    EXPECT_EQ((std::vector<std::string>{"original"}), reportedNames());
}

TEST(ContextTimerMax, AverageIsSumInSecondsOverCount)
{
    ContextTimerMax rec("avg");
    // With no durations the average is not a number, rather than 0.
    EXPECT_TRUE(std::isnan(rec.GetDurAvg()));
    for (t_HiResTime dur : {10, 20, 30})
        rec.NewDur(dur);
    fakeConversion::clearCalls();
    EXPECT_DOUBLE_EQ(60e-9 / 3, rec.GetDurAvg());
    // The sum is converted once as a whole, not duration by duration.
    EXPECT_EQ((std::vector<t_HiResTime>{60}), fakeConversion::calls());
}

// GetRate converts the ticks since the window began; the ticks it converts
// are bracketed by readings taken around the calls.
t_HiResTime windowTicksOfGetRate(const ContextTimerMax &rec, t_HiResTime &before,
                                 t_HiResTime &after, double &rate)
{
    // If the window began at tick w, the value returned lies between before - w and after - w.
    // Callers only know bounds for w, so they widen the range by them.
    fakeConversion::clearCalls();
    before = ContextTimerMax::GetCurTime();
    rate = rec.GetRate();
    after = ContextTimerMax::GetCurTime();
    const std::vector<t_HiResTime> calls = fakeConversion::calls();
    EXPECT_EQ(1u, calls.size());
    // The fallback avoids calling back() on an empty vector after the check above has failed.
    return calls.empty() ? 0 : calls.back();
}

TEST(ContextTimerMax, RateOfNewRecordIsZeroWithWindowNotBegun)
{
    ContextTimerMax rec("rate");
    t_HiResTime before, after;
    double rate;
    const t_HiResTime window = windowTicksOfGetRate(rec, before, after, rate);
    EXPECT_EQ(0.0, rate);
    // A window that has not begun counts from tick 0.
    EXPECT_GE(window, before);
    EXPECT_LE(window, after);
}

TEST(ContextTimerMax, WindowBeginsAfterTheFirstDurationSinceConstruction)
{
    ContextTimerMax rec("rate");
    // A window begun at construction would be at least 100000 ticks too long and break the upper
    // bound below.
    spinTicks(100000);  // time before the first duration does not count
    const t_HiResTime feedBefore = ContextTimerMax::GetCurTime();
    rec.NewDur(5);
    const t_HiResTime feedAfter = ContextTimerMax::GetCurTime();
    // If the second duration restarted the window, it would be about this much too short and break
    // the lower bound.
    spinTicks(100000);
    rec.NewDur(7);  // leaves the window alone

    t_HiResTime before, after;
    double rate;
    const t_HiResTime window = windowTicksOfGetRate(rec, before, after, rate);
    EXPECT_GE(window, before - feedAfter);
    EXPECT_LE(window, after - feedBefore);
    // For example, 2 durations in a window of 200000 ticks, or 0.0002 s, make 10000 Hz.
    EXPECT_DOUBLE_EQ(2 / (window / 1e9), rate);  // the first duration counts
}

TEST(ContextTimerMax, WindowBeginsAtResetWhateverFollows)
{
    ContextTimerMax rec("rate");
    rec.NewDur(5);
    spinTicks(100000);
    const t_HiResTime resetBefore = ContextTimerMax::GetCurTime();
    rec.Reset();
    const t_HiResTime resetAfter = ContextTimerMax::GetCurTime();
    // Separates the reset from the next duration, so a window begun by that duration would fall
    // below the lower bound.
    spinTicks(100000);
    rec.NewDur(7);

    t_HiResTime before, after;
    double rate;
    const t_HiResTime window = windowTicksOfGetRate(rec, before, after, rate);
    EXPECT_GE(window, before - resetAfter);
    EXPECT_LE(window, after - resetBefore);
    // Only the duration fed after the reset counts.
    EXPECT_DOUBLE_EQ(1 / (window / 1e9), rate);
}

TEST(ContextTimerMax, RateFollowsTheWindowsSeconds)
{
    struct Case {
        double windowSec;
        double rate;
    };
    // Three durations over 2 s give 1.5, and over -4 s give -0.75, so the sign is kept. A window
    // of 0 s gives 0 rather than infinity.
    const Case cases[] = {{2.0, 1.5}, {-4.0, -0.75}, {0.0, 0.0}};
    ContextTimerMax rec("rate");
    for (int i = 0; i < 3; ++i)
        rec.NewDur(i);
    for (const Case &c : cases) {
        fakeConversion::setRule([&c](t_HiResTime) { return c.windowSec; });
        EXPECT_EQ(c.rate, rec.GetRate()) << "window of " << c.windowSec << " s";
    }
    // A window that is not a number passes through to the rate and is not taken for an empty one.
    fakeConversion::setRule([](t_HiResTime) { return std::nan(""); });
    EXPECT_TRUE(std::isnan(rec.GetRate()));
}

TEST(ContextTimerMax, ResetClearsStatisticsAndKeepsFlagAndName)
{
    ContextTimerMax rec("kept");
    // These two values move the sum, maximum and minimum all away from their initial state, so the
    // reset has something to clear in each.
    rec.NewDur(-4);
    rec.NewDur(9);
    rec.Disable();
    rec.Reset();
    EXPECT_EQ(0u, rec.GetCount());
    EXPECT_EQ(0, rec.GetDurCum());
    EXPECT_EQ(0, rec.GetDurMax());
    EXPECT_EQ(largest, rec.GetDurMin());
    EXPECT_FALSE(rec.IsEnabled());
    EXPECT_TRUE(reportedNames().empty());
    rec.NewDur(3);  // a disabled record still takes durations
    EXPECT_EQ(1u, rec.GetCount());
    EXPECT_EQ((std::vector<std::string>{"kept"}), reportedNames());
    rec.Enable();
    EXPECT_TRUE(rec.IsEnabled());
    EXPECT_EQ(1u, rec.GetCount());
}

TEST(ContextTimerMax, StopwatchFeedsOnlyStartsTakenWhileEnabled)
{
    enum Step { Start, Stop, Cancel, Disable, Enable };
    struct Case {
        const char *label;
        std::vector<Step> steps;
        unsigned int count;
    };
    // A start counts only if it was taken while enabled and the record is still enabled at the
    // stop. Enabling later does not revive it: start, disable, stop, enable, stop feeds nothing.
    const Case cases[] = {
        {"stop without start", {Stop}, 0},
        {"start, stop", {Start, Stop}, 1},
        {"a second stop feeds nothing", {Start, Stop, Stop}, 1},
        {"start again after a stop", {Start, Stop, Start, Stop}, 2},
        {"cancel", {Start, Cancel, Stop}, 0},
        {"start while disabled", {Disable, Start, Enable, Stop}, 0},
        {"disabled before the stop", {Start, Disable, Stop, Enable, Stop}, 0},
        {"a restart replaces the start", {Start, Start, Stop}, 1},
    };
    for (const Case &c : cases) {
        ContextTimerMax rec("stopwatch");
        const t_HiResTime before = ContextTimerMax::GetCurTime();
        for (Step step : c.steps) {
            switch (step) {
            case Start: rec.StartTimer(); break;
            case Stop: rec.StopTimer(); break;
            case Cancel: rec.CancelTimer(); break;
            case Disable: rec.Disable(); break;
            case Enable: rec.Enable(); break;
            }
        }
        const t_HiResTime after = ContextTimerMax::GetCurTime();
        EXPECT_EQ(c.count, rec.GetCount()) << c.label;
        // Without a fed duration the minimum is still the initial largest value and says nothing
        // about the stopwatch.
        if (c.count > 0) {
            EXPECT_GE(rec.GetDurMin(), 0) << c.label;
            // The timed stretches do not overlap and all lie between the two outer readings, so
            // even the sum of two cannot exceed that span.
            EXPECT_LE(rec.GetDurCum(), after - before) << c.label;
        }
    }
}

TEST(ContextTimerMaxRegistry, RemovalKeepsTheOrderOfTheOthers)
{
    ContextTimerMax first("first");
    std::unique_ptr<ContextTimerMax> middle(new ContextTimerMax("middle"));
    ContextTimerMax last("last");
    for (ContextTimerMax *rec : {&first, middle.get(), &last})
        rec->NewDur(1);
    EXPECT_EQ((std::vector<std::string>{"first", "middle", "last"}), reportedNames());
    middle.reset();
    EXPECT_EQ((std::vector<std::string>{"first", "last"}), reportedNames());
    // A record made after a removal goes to the end, not into the gap that middle left.
    ContextTimerMax later("later");
    later.NewDur(1);
    EXPECT_EQ((std::vector<std::string>{"first", "last", "later"}), reportedNames());
}

TEST(ContextTimerMaxRegistry, RecordsOfOneNameAreIndependent)
{
    ContextTimerMax a("twin");
    ContextTimerMax b("twin");
    a.NewDur(4);
    b.NewDur(6);
    b.NewDur(8);
    // Disabling one twin must not reach the other through the shared name.
    a.Disable();
    EXPECT_EQ(1u, a.GetCount());
    EXPECT_EQ(2u, b.GetCount());
    EXPECT_TRUE(b.IsEnabled());
    EXPECT_EQ((std::vector<std::string>{"twin", "twin"}), reportedNames());
    {
        // Deleting one leaves the other listed.
        std::unique_ptr<ContextTimerMax> c(new ContextTimerMax("twin"));
        // Fed so that it is listed; it leaves the registry at the end of this block, which brings
        // the number of lines from 3 back to 2.
        c->NewDur(1);
        EXPECT_EQ(3u, reportedNames().size());
    }
    EXPECT_EQ(2u, reportedNames().size());
}

// More threads than a record has slots share it, in rounds: in each, all
// of them at once feed a new maximum and a new minimum, racing each other,
// and the record's extremes are then those of the round.  Meanwhile
// another thread reads it.  Afterwards every reading holds each duration
// once and the exact extremes, with the distribution off (the slots' sums
// and counts) and on (its shards).
class SharedRecord : public testing::TestWithParam<bool> {};

TEST_P(SharedRecord, EveryDurationCountedOnceAndTheExtremesExact)
{
    const int threads = 12;
    const int perThread = 400;  // two durations a round
    const t_HiResTime middle = 1000000000;
    ContextTimerMax record("shared.exact");
    if (GetParam())
        record.EnableDistribution();
    // Thread t's pass i, above every earlier pass on even i and below them
    // on odd i.
    const auto durationOf = [&](int t, int i) -> t_HiResTime {
        const t_HiResTime step = static_cast<t_HiResTime>(i) * threads + t;
        return i % 2 ? middle - step : middle + step;
    };
    std::atomic<bool> stop(false);
    std::atomic<unsigned long long> readings(0);
    unsigned long long impossible = 0;
    std::thread reader([&] {
        while (!stop.load()) {
            ContextTimerStats stats;
            // (A reading may come between two steps of a pass, so its
            // extremes are judged after each round, not here.)
            if (ContextTimerMax::GetStatsByName("shared.exact", stats) &&
                stats.count > static_cast<unsigned long long>(threads) * perThread)
                ++impossible;
            ++readings;
        }
    });
    while (readings.load() == 0)
        std::this_thread::yield();
    // Round r begins when begun reaches r; each thread counts itself done.
    std::atomic<int> begun(-1), done(0);
    int lostExtremes = 0;
    std::vector<std::thread> feeders;
    for (int t = 0; t < threads; ++t)
        feeders.emplace_back([&, t] {
            for (int r = 0; r < perThread / 2; ++r) {
                while (begun.load() < r)
                    std::this_thread::yield();
                record.NewDur(durationOf(t, 2 * r));
                record.NewDur(durationOf(t, 2 * r + 1));
                ++done;
            }
        });
    for (int r = 0; r < perThread / 2; ++r) {
        begun = r;
        while (done.load() < (r + 1) * threads)
            std::this_thread::yield();
        if (record.GetDurMax() != durationOf(threads - 1, 2 * r) ||
            record.GetDurMin() != durationOf(threads - 1, 2 * r + 1))
            ++lostExtremes;
    }
    for (auto &feeder : feeders)
        feeder.join();
    stop = true;
    reader.join();
    EXPECT_EQ(0, lostExtremes);
    EXPECT_EQ(0u, impossible);

    const unsigned long long total = static_cast<unsigned long long>(threads) * perThread;
    t_HiResTime sum = 0, maxDur = 0, minDur = largest;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i) {
            sum += durationOf(t, i);
            maxDur = std::max(maxDur, durationOf(t, i));
            minDur = std::min(minDur, durationOf(t, i));
        }
    EXPECT_EQ(total, record.GetCount());
    EXPECT_EQ(sum, record.GetDurCum());
    EXPECT_EQ(maxDur, record.GetDurMax());
    EXPECT_EQ(minDur, record.GetDurMin());
    epicsTime when;
    EXPECT_TRUE(record.GetMaxTime(when));
    ContextTimerStats stats;
    ASSERT_TRUE(ContextTimerMax::GetStatsByName("shared.exact", stats));
    EXPECT_EQ(total, stats.count);
    EXPECT_EQ(sum, stats.cumDur);
    EXPECT_EQ(maxDur, stats.maxDur);
    EXPECT_EQ(minDur, stats.minDur);
    EXPECT_NE(0, stats.maxTime);
    std::vector<ContextTimerRow> rows;
    ContextTimerMax::GetAllRows(rows);
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [](const ContextTimerRow &r) { return r.name == "shared.exact"; });
    ASSERT_NE(rows.end(), row);
    EXPECT_EQ(total, row->stats.count);
    EXPECT_EQ(sum, row->stats.cumDur);
    EXPECT_EQ(maxDur, row->stats.maxDur);
    EXPECT_EQ(minDur, row->stats.minDur);

    // A Reset empties every slot.
    record.Reset();
    ASSERT_TRUE(ContextTimerMax::GetStatsByName("shared.exact", stats));
    EXPECT_EQ(0u, stats.count);
    EXPECT_EQ(0, stats.cumDur);
    EXPECT_EQ(0, stats.maxDur);
    EXPECT_EQ(largest, stats.minDur);
    EXPECT_EQ(0, stats.maxTime);
    EXPECT_FALSE(record.GetMaxTime(when));
}

INSTANTIATE_TEST_SUITE_P(ContextTimerMax, SharedRecord, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "distributionOn" : "distributionOff");
                         });

}  // namespace
