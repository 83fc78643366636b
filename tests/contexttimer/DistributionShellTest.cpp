// The distribution commands through the IOC shell of tickwiseIoc, on the
// records of DistributionRecordLibrary (1 tick = 1 ns).
#include <gtest/gtest.h>

#include "IocRunner.h"

#include <iocsh.h>

#include <string>
#include <vector>

namespace {

// Each call starts an IOC of its own, and the library feeds its records while it is loaded. Every
// test therefore begins with the same counts, whatever an earlier one disabled or reset.
IocRun runWithRecords(const std::vector<std::string> &script)
{
    return runIoc(script, 120, preloadEnvironment(DISTRIBUTION_RECORD_LIBRARY));
}

TEST(DistributionShell, PictureOfAKnownDistributionLineForLine)
{
    const IocRun run = runWithRecords({"ShowContextTimerDistribution loopTimes"});
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(1u, run.blocks.size());
    // Bucket ranges are [lower, upper); the percentiles are interpolated in
    // the bucket of their rank (p90: the 7th of 15 in 16.4 us - 20.5 us) and
    // kept below the maximum (p99, p99.9: in 2.62 ms - 3.00 ms).
    const std::vector<std::string> picture = {
        "Distribution of loopTimes: 100 durations",
        "                 <= 0          3 |##",
        "     896 ns - 1.02 us         50 |########################################",
        "    1.28 us - 1.54 us         30 |########################",
        "    16.4 us - 20.5 us         15 |############",
        "    2.62 ms - 3.15 ms          2 |##",
        "count = 100, p50 = 1.02 us, p90 = 18.2 us, p99 = 2.72 ms, p99.9 = 2.91 ms, max = 3.00 ms",
    };
    // Bars are scaled so that the fullest bucket has 40 marks, then rounded: 30 of 50 gives 24, 3
    // gives 2.4 and so 2, 2 gives 1.6 and so 2. Buckets without durations have no line. The
    // percentiles fit a duration placed in the middle of its share of the bucket: for p90, 16.384
    // us + 6.5/15 * 4.096 us = 18.16 us, shown as 18.2 us.
    EXPECT_EQ(picture, run.blocks[0]);
}

TEST(DistributionShell, PictureOfDurationsInTheTopBucket)
{
    // Bucket bounds divide each power of two into four, so the last bucket runs from 7 * 2^60 ns,
    // or 8070450532 s, to 2^63 ns. That upper bound is one more than a signed 64-bit tick can
    // hold, which makes this the case where bucket arithmetic could overflow. In whole seconds
    // both durations and the bound look the same.
    const IocRun run = runWithRecords({"ShowContextTimerDistribution topTimes"});
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(1u, run.blocks.size());
    // Every percentile between the two durations, 500 ns apart.
    const std::vector<std::string> picture = {
        "Distribution of topTimes: 2 durations",
        "8070450532 s - 9223372037 s          2 |########################################",
        "count = 2, p50 = 9223372037 s, p90 = 9223372037 s, p99 = 9223372037 s, p99.9 = 9223372037 s, "
        "max = 9223372037 s",
    };
    EXPECT_EQ(picture, run.blocks[0]);
}

TEST(DistributionShell, SwitchedOffKeepsTheCountsResetClearsThem)
{
    // Commands that change something alternate with the report that shows the effect, so the odd
    // blocks hold the pictures and the even ones stay silent.
    const IocRun run = runWithRecords({
        "DisableContextTimerDistribution loopTimes",
        "ShowContextTimerDistribution loopTimes",
        "EnableContextTimerDistribution loopTimes",
        "ShowContextTimerDistribution loopTimes",
        "ResetAllContextTimers",
        "ShowContextTimerDistribution loopTimes",
        "EnableContextTimerDistribution offTimes",
        "ShowContextTimerDistribution offTimes",
    });
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(8u, run.blocks.size());
    EXPECT_TRUE(run.blocks[0].empty());
    // Refused while the distribution is off: the explanation goes to stderr, so this block is
    // empty.
    EXPECT_TRUE(run.blocks[1].empty());
    // Heading, five buckets and the percentile line: the same picture as before the distribution
    // was switched off and on.
    ASSERT_EQ(7u, run.blocks[3].size());
    EXPECT_EQ("Distribution of loopTimes: 100 durations", run.blocks[3][0]);
    // The reset clears the buckets but leaves the distribution on, otherwise the command would
    // have been refused. With no durations the heading stands alone, without a percentile line.
    EXPECT_EQ(std::vector<std::string>{"Distribution of loopTimes: 0 durations"}, run.blocks[5]);
    // Switched on after its one duration, offTimes has none in its buckets.
    EXPECT_EQ(std::vector<std::string>{"Distribution of offTimes: 0 durations"}, run.blocks[7]);
    // Compared as a whole, so this also proves that no other command of the script was refused.
    EXPECT_EQ(std::vector<std::string>{
                  "ShowContextTimerDistribution: the distribution of \"loopTimes\" is off "
                  "(EnableContextTimerDistribution loopTimes switches it on)"},
              run.err);
}

TEST(DistributionShell, BadInputGetsAClearLineAndChangesNothing)
{
    // The first eight commands are refused. The last two are valid and show that both records came
    // through unchanged.
    const std::vector<std::string> script = {
        "ShowContextTimerDistribution",
        "ShowContextTimerDistribution noSuchTimer",
        "ShowContextTimerDistribution offTimes",
        "EnableContextTimerDistribution",
        "EnableContextTimerDistribution noSuchTimer",
        "DisableContextTimerDistribution",
        "DisableContextTimerDistribution noSuchTimer",
        "ShowContextTimerDistribution offTimes",
        "ShowContextTimer offTimes",
        "ShowContextTimerDistribution loopTimes",
    };
    const IocRun run = runWithRecords(script);
    // A refused command does not end the script or make the IOC's exit code nonzero.
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
    // The ordinary report of offTimes does not depend on its distribution being on.
    EXPECT_EQ(1u, run.blocks[8].size());
    EXPECT_EQ(7u, run.blocks[9].size());
    // Expected twice, before and after the refused enable and disable commands: those have not
    // switched offTimes on.
    const std::string offLine = "ShowContextTimerDistribution: the distribution of \"offTimes\" is off "
                                "(EnableContextTimerDistribution offTimes switches it on)";
    const std::vector<std::string> errors = {
        "ShowContextTimerDistribution: no context name given",
        "ShowContextTimerDistribution: no context timer named \"noSuchTimer\"",
        offLine,
        "EnableContextTimerDistribution: no context name given",
        "EnableContextTimerDistribution: no context timer named \"noSuchTimer\"",
        "DisableContextTimerDistribution: no context name given",
        "DisableContextTimerDistribution: no context timer named \"noSuchTimer\"",
        offLine,
    };
    // One line for each of the eight refused commands, in script order, and none from the two
    // valid ones.
    EXPECT_EQ(errors, run.err);
}

TEST(DistributionShell, PictureAndErrorsFollowTheShellsRedirection)
{
    // One command for each stream. The picture would otherwise fill block 0 and the message would
    // be in run.err, so both being empty shows that no line went round the redirection.
    const IocRun run = runWithRecords({
        "ShowContextTimerDistribution loopTimes > /dev/null",
        "ShowContextTimerDistribution noSuchTimer 2> /dev/null",
    });
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(2u, run.blocks.size());
    EXPECT_TRUE(run.blocks[0].empty());
    EXPECT_TRUE(run.err.empty()) << run.err.front();
}

TEST(DistributionShell, HelpShowsTheUsageOfEachCommand)
{
#ifndef IOCSHFUNCDEF_HAS_USAGE
    GTEST_SKIP() << "this Base's IOC shell has no usage texts";
#else
    const std::vector<std::string> commands = {"EnableContextTimerDistribution",
                                               "DisableContextTimerDistribution",
                                               "ShowContextTimerDistribution"};
    std::vector<std::string> script;
    for (const auto &c : commands)
        script.push_back("help " + c);
    // Runs without the record library, since help needs the registered commands but no record.
    const IocRun run = runIoc(script);
    ASSERT_EQ(commands.size(), run.blocks.size());
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_NE(std::string::npos, testing::PrintToString(run.blocks[i]).find("contextName"))
            << commands[i] << ": " << testing::PrintToString(run.blocks[i]);
#endif
}

}  // namespace
