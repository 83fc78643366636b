// A copy of a record (GetRate, GetStatsByName, the report lines) taken while
// other threads reset the record and feed it belongs to one rate window:
// the window never ends before it begins, so no rate is negative, and the
// count is one that the window can hold, so no rate is above what the
// feeding thread can produce.  The races are narrow, so each case reads
// many times over and counts the copies that break the rule.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "OutputCapture.h"

namespace {

const char *const recordName = "rateWindow";

// Calibrates quietly, so that the readers convert without waiting.
off_t bytesOnStdout()
{
    struct stat st;
    return fstat(1, &st) == 0 ? st.st_size : 0;
}

void calibrateQuietly()
{
    DEBUG_HI_RES_TIME = 0;
    HiResTicksToSeconds(0);
}

// What a copy by name may hold.  One thread feeds the record, and two of
// its NewDur calls lie tens of ticks apart, so a window of w ticks holds at
// most w + 1 of its durations; one more may be a duration that a reset
// racing it kept.
struct Tally {
    long copies = 0;
    long backwards = 0;  // the window ends before it begins
    long overfull = 0;   // more durations than the window can hold
    long negativeRates = 0;
    long rates = 0;

    void copy(const ContextTimerStats &stats)
    {
        ++copies;
        if (stats.rateStartTime == 0)  // not begun: the window counts from tick 0
            return;
        const t_HiResTime window = stats.takenAt - stats.rateStartTime;
        if (window < 0)
            ++backwards;
        else if (stats.count > static_cast<unsigned long long>(window) + 2)
            ++overfull;
    }

    void rate(double r)
    {
        ++rates;
        negativeRates += r < 0.0;
    }

    void expectNone() const
    {
        EXPECT_EQ(0, backwards) << backwards << " of " << copies << " copies end before they begin";
        EXPECT_EQ(0, overfull) << overfull << " of " << copies
                               << " copies hold more durations than their window can";
        EXPECT_EQ(0, negativeRates) << negativeRates << " of " << rates << " rates are negative";
    }
};

// A feeding thread and a resetting one, from construction, which returns
// once both are at work, until destruction.  Each reset waits for a random
// number of durations, up to mostPerWindow, so that the copies meet
// windows about to be reset as well as new ones, however the threads are
// scheduled.
class FedAndReset {
public:
    FedAndReset(ContextTimerMax &rec, unsigned int mostPerWindow)
        : m_feeder([this, &rec] {
              ++m_working;
              for (long n = 1; !m_stop; ++n) {
                  rec.NewDur(1);
                  if (n % 256 == 0)
                      m_fed.store(n, std::memory_order_relaxed);
              }
          }),
          m_resetter([this, &rec, mostPerWindow] {
              ++m_working;
              std::minstd_rand random(20);
              while (!m_stop) {
                  rec.Reset();
                  const unsigned int durations = 1 + random() % mostPerWindow;
                  while (!m_stop && rec.GetCount() < durations) {
                  }
              }
          })
    {
        while (m_working < 2)
            std::this_thread::yield();
    }
    // About how many durations have been fed so far: readers go on until
    // enough have come, however the threads are scheduled.
    long fed() const { return m_fed.load(std::memory_order_relaxed); }

    ~FedAndReset()
    {
        m_stop = true;
        m_feeder.join();
        m_resetter.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_working{0};
    std::atomic<long> m_fed{0};
    std::thread m_feeder;
    std::thread m_resetter;
};

TEST(RateWindow, CopiesRacingResetsBelongToOneWindow)
{
    calibrateQuietly();
    ContextTimerMax rec(recordName);
    Tally tally;
    {
        FedAndReset race(rec, 8);
        for (long i = 0; i < 500000 || race.fed() < 500000; ++i) {
            ContextTimerStats stats;
            ASSERT_TRUE(ContextTimerMax::GetStatsByName(recordName, stats));
            tally.copy(stats);
            tally.rate(rec.GetRate());
        }
    }
    tally.expectNone();
}

// The first duration of a record counts itself, then begins the window.
// One thread feeds each new record once while this one copies it until
// the copy shows the window begun.
TEST(RateWindow, CopiesRacingAFirstDurationBelongToOneWindow)
{
    calibrateQuietly();
    Tally tally;
    std::atomic<ContextTimerMax *> toFeed{nullptr};
    std::atomic<int> fed{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop)
            if (ContextTimerMax *rec = toFeed.exchange(nullptr)) {
                rec->NewDur(1);
                ++fed;
            }
    });
    const int rounds = 50000;
    for (int round = 0; round < rounds; ++round) {
        ContextTimerMax rec(recordName);
        toFeed = &rec;
        ContextTimerStats stats;
        do {
            tally.rate(rec.GetRate());
            ASSERT_TRUE(ContextTimerMax::GetStatsByName(recordName, stats));
            tally.copy(stats);
        } while (stats.rateStartTime == 0);
        while (fed <= round) {
        }
    }
    stop = true;
    feeder.join();
    tally.expectNone();
}

// What the operator sees: the rate of every report line.  The reports go
// on until they have written enough lines (into the capture's file on
// standard output), however the threads are scheduled.
TEST(RateWindow, ReportLinesRacingResetsShowNoNegativeRate)
{
    calibrateQuietly();
    ContextTimerMax rec(recordName);
    const off_t enough = 50000 * 170;  // bytes: lines of about 170 characters
    OutputCapture capture;
    {
        // Longer windows, so that more reports find durations to show.
        FedAndReset race(rec, 64);
        for (long i = 0; i < 10000000 && bytesOnStdout() < enough; ++i) {
            ContextTimerMax::ShowContextTimer(recordName);
            ContextTimerMax::ShowAllContextTimers();
        }
    }
    capture.stop();

    const std::regex rate(R"(.*, Rate = +(-?[0-9.]+)Hz.*)");
    Tally tally;
    for (const std::string &line : capture.out()) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, rate)) << line;
        tally.rate(std::stod(m[1]));
    }
    EXPECT_GE(tally.rates, 50000);
    tally.expectNone();
}

}  // namespace
