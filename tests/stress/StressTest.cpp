// Records under concurrent use.  Everything at once, for a bounded time: threads constructing, feeding and
// destroying heap records; threads timing a shared record and records of
// their own; the shell thread running the reports, the registry-wide
// commands and changes of DEBUG_HI_RES_TIME; and several threads making the
// process's first conversion together.  Afterwards it checks what can be
// checked exactly.  And a shorter run that keeps every report line, to see
// that each is whole.  Run them under the sanitizers too.
//
// TICKWISE_STRESS_SECONDS sets the length of the busy phase (default 4).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <epicsThread.h>
#include <iocsh.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "OutputCapture.h"
#include "ReportLines.h"
#include "RunTogether.h"

extern "C" int stressTest_registerRecordDeviceDriver(void);

namespace {

std::atomic<int> calibrationSleeps{0};

}  // namespace

// Counts the library's calibration sleeps, then sleeps in libCom.
extern "C" void epicsThreadSleep(double seconds)
{
    typedef void (*SleepFunc)(double);
    static const SleepFunc libComSleep =
        reinterpret_cast<SleepFunc>(dlsym(RTLD_NEXT, "epicsThreadSleep"));
    ++calibrationSleeps;
    libComSleep(seconds);
}

namespace {

double busySeconds()
{
    const char *setting = std::getenv("TICKWISE_STRESS_SECONDS");
    const double seconds = setting ? std::atof(setting) : 4.0;
    return seconds > 0 ? seconds : 4.0;
}

// Points standard output at /dev/null while the reports run by the
// thousand; gtest's own output comes back afterwards.
class QuietStdout {
public:
    QuietStdout()
    {
        fflush(stdout);
        std::cout.flush();
        m_saved = dup(1);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        close(devNull);
    }
    ~QuietStdout()
    {
        std::cout.flush();
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

struct Counts {
    std::atomic<long> constructed{0};
    std::atomic<long> durations{0};
    std::atomic<long> timedPasses{0};
    std::atomic<long> shellCommands{0};
};

// A record that only its owner feeds, with durations the owner chooses,
// so that its count and sum are known exactly.
struct OwnRecord {
    explicit OwnRecord(int i) : record(("own-" + std::to_string(i)).c_str()) {}
    ContextTimerMax record;
    unsigned long fed = 0;
    t_HiResTime sum = 0;
};

TEST(Stress, EverythingAtOnce)
{
    stressTest_registerRecordDeviceDriver();
    const int churners = 4, timers = 4, owners = 3, firstConverters = 6;
    const auto busyFor = std::chrono::duration<double>(busySeconds());
    Counts counts;
    ContextTimerMax shared("shared");
    std::vector<std::unique_ptr<OwnRecord>> own;
    for (int i = 0; i < owners; ++i)
        own.emplace_back(new OwnRecord(i));

    std::atomic<bool> stop{false};
    std::atomic<bool> resetsAllowed{true};
    std::vector<std::thread> pool;
    {
        QuietStdout quiet;
        // The first conversions of the process, all at once.
        runTogether(firstConverters, [](int i) { HiResTicksToSeconds(i); });

        for (int t = 0; t < churners; ++t)
            pool.emplace_back([&, t] {
                for (long n = 0; !stop; ++n) {
                    std::vector<std::unique_ptr<ContextTimerMax>> batch;
                    for (int k = 0; k < 8; ++k) {
                        const std::string name = "heap-" + std::to_string(t) + "-" + std::to_string(n);
                        batch.emplace_back(new ContextTimerMax(name.c_str()));
                        ++counts.constructed;
                    }
                    for (auto &rec : batch) {
                        rec->NewDur(n);
                        ++counts.durations;
                    }
                    // Destroy in a different order than construction.
                    std::swap(batch.front(), batch.back());
                }
            });
        for (int t = 0; t < timers; ++t)
            pool.emplace_back([&, t] {
                const std::string name = "timer-" + std::to_string(t);
                ContextTimerMax mine(name.c_str());
                while (!stop) {
                    { ContextTimer pass(shared); }
                    { ContextTimer pass(mine); }
                    counts.timedPasses += 2;
                }
            });
        for (int t = 0; t < owners; ++t)
            pool.emplace_back([&, t] {
                OwnRecord &o = *own[t];
                // While resets run the owner only exercises the record;
                // the exact tally starts once they have stopped.
                while (resetsAllowed)
                    o.record.NewDur(1);
                o.record.Reset();
                for (t_HiResTime d = 1; !stop; ++d) {
                    o.record.NewDur(d);
                    ++o.fed;
                    o.sum += d;
                }
            });

        const char *const commands[] = {
            "ShowAllContextTimers",   "ShowContextTimer shared", "DisableAllContextTimers",
            "ShowContextTimer own-1", "EnableAllContextTimers",  "var DEBUG_HI_RES_TIME 2",
            "ShowAllContextTimers",   "var DEBUG_HI_RES_TIME 0", "ResetAllContextTimers",
            "var DEBUG_HI_RES_TIME 1"};
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; std::chrono::steady_clock::now() - start < busyFor; ++i) {
            const char *command = commands[i % (sizeof commands / sizeof *commands)];
            const bool secondHalf = std::chrono::steady_clock::now() - start > busyFor / 2;
            if (secondHalf) {
                resetsAllowed = false;
                if (std::string(command) == "ResetAllContextTimers")
                    continue;
            }
            iocshCmd(command);
            ++counts.shellCommands;
        }
        resetsAllowed = false;
        iocshCmd("EnableAllContextTimers");
        iocshCmd("var DEBUG_HI_RES_TIME 0");
        stop = true;
        for (auto &t : pool)
            t.join();
    }

    EXPECT_EQ(1, calibrationSleeps.load());
    for (const auto &o : own) {
        EXPECT_EQ(static_cast<unsigned int>(o->fed), o->record.GetCount());
        EXPECT_EQ(o->sum, o->record.GetDurCum());
        EXPECT_EQ(o->fed > 0 ? static_cast<t_HiResTime>(o->fed) : 0, o->record.GetDurMax());
        EXPECT_EQ(o->fed > 0 ? 1 : std::numeric_limits<t_HiResTime>::max(), o->record.GetDurMin());
    }

    // Every destroyed record has left the registry: feed the survivors
    // once and list what the report names.
    shared.NewDur(1);
    OutputCapture capture;
    ContextTimerMax::ShowAllContextTimers();
    capture.stop();
    const std::vector<std::string> names = reportLines::contextNames(capture.out());
    const std::set<std::string> reported(names.begin(), names.end());
    std::set<std::string> expected{"shared"};
    for (int i = 0; i < owners; ++i)
        if (own[i]->fed > 0)
            expected.insert("own-" + std::to_string(i));
    EXPECT_EQ(expected, reported);

    printf("stress: %.1f s, %d threads + shell; %ld heap records made and destroyed, "
           "%ld durations fed to them, %ld timed passes, %ld shell commands, "
           "%d calibration(s)\n",
           busyFor.count(), churners + timers + owners + firstConverters, counts.constructed.load(),
           counts.durations.load(), counts.timedPasses.load(), counts.shellCommands.load(),
           calibrationSleeps.load());
}

const int feeders = 6;
const int roundsPerFeeder = 300;
const unsigned int passesPerRound = 20;
const unsigned int sharedPasses = 20000;

std::string feederName(int i)
{
    return "feeder" + std::to_string(i);
}

// Records made, fed and destroyed on several threads while another thread
// reports and runs the registry-wide operations, with every report line
// kept: the real clock is used, so the first report also calibrates while
// the others keep going.
TEST(Stress, ReportLinesStayWholeAndSharedRecordsLoseNoDuration)
{
    ContextTimerMax shared("shared");
    std::atomic<int> running(feeders);
    std::vector<std::thread> threads;

    OutputCapture capture;
    for (int i = 0; i < feeders; ++i) {
        threads.emplace_back([i, &shared, &running] {
            const std::string name = feederName(i);
            // One record of this thread lives throughout; the others come
            // and go, on the stack and on the heap.
            ContextTimerMax own(name.c_str());
            for (int round = 0; round < roundsPerFeeder; ++round) {
                ContextTimerMax onStack("transient");
                std::unique_ptr<ContextTimerMax> onHeap(new ContextTimerMax(name.c_str()));
                for (unsigned int pass = 0; pass < passesPerRound; ++pass) {
                    ContextTimer a(own);
                    ContextTimer b(shared);
                    ContextTimer c(onStack);
                    onHeap->NewDur(pass);
                }
                if (round % 50 == 0)
                    ContextTimerMax::ShowContextTimer(name);
            }
            --running;
        });
    }
    threads.emplace_back([&running] {
        int sweeps = 0;
        while (running > 0 || sweeps < 3) {
            ContextTimerMax::ShowAllContextTimers();
            ContextTimerMax::ShowContextTimer("transient");
            ContextTimerMax::DisableAllContextTimers();
            ContextTimerMax::EnableAllContextTimers();
            if (++sweeps % 4 == 0)
                ContextTimerMax::ResetAllContextTimers();
        }
    });
    for (auto &t : threads)
        t.join();
    capture.stop();

    // Every line written in the turmoil is whole and names a real record.
    const std::regex line(
        "(CUM = .*Hz, context = (shared|transient|feeder\\d))|"
        "((feeder\\d|transient) +: CUM=.*Hz)|(CalibrateHiResTicksPerSec: .*)");
    size_t reports = 0;
    for (const auto &l : capture.out()) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        reports += l.compare(0, 4, "Cal") != 0;
    }
    EXPECT_GT(reports, 0u);
    EXPECT_TRUE(capture.err().empty());

    // From a clean start, threads sharing a record lose no count and no
    // tick of the sum.
    ContextTimerMax::EnableAllContextTimers();
    ContextTimerMax::ResetAllContextTimers();
    threads.clear();
    for (int i = 0; i < feeders; ++i)
        threads.emplace_back([&shared] {
            for (unsigned int pass = 0; pass < sharedPasses; ++pass)
                shared.NewDur(3);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(feeders * sharedPasses, shared.GetCount());
    EXPECT_EQ(3LL * feeders * sharedPasses, shared.GetDurCum());
    EXPECT_EQ(3, shared.GetDurMax());
    EXPECT_EQ(3, shared.GetDurMin());

    // Only the shared record has durations since the reset.
    OutputCapture last;
    ContextTimerMax::ShowAllContextTimers();
    last.stop();
    EXPECT_EQ(std::vector<std::string>{"shared"}, reportLines::contextNames(last.out()));
}

}  // namespace
