// Records made, fed and destroyed on several threads while another thread
// reports and runs the registry-wide operations.  Meant for ThreadSanitizer
// as much as for the plain build: the real clock is used, so the first
// report also calibrates while the others keep going.
#include <gtest/gtest.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "OutputCapture.h"

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int feeders = 6;
const int roundsPerFeeder = 300;
const unsigned int passesPerRound = 20;
const unsigned int sharedPasses = 20000;

std::string feederName(int i)
{
    return "feeder" + std::to_string(i);
}

std::vector<std::string> reportedNames(const std::vector<std::string> &lines)
{
    std::vector<std::string> names;
    const std::string marker = "Hz, context = ";
    for (const auto &line : lines)
        names.push_back(line.substr(line.find(marker) + marker.size()));
    return names;
}

TEST(ContextTimerStress, RegistryAndRecordsSurviveConcurrentUse)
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
    size_t reportLines = 0;
    for (const auto &l : capture.out()) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        reportLines += l.compare(0, 4, "Cal") != 0;
    }
    EXPECT_GT(reportLines, 0u);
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
    EXPECT_EQ(std::vector<std::string>{"shared"}, reportedNames(last.out()));
}

}  // namespace
