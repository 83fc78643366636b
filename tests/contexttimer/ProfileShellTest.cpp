// ShowContextTimerProfile through the IOC shell of tickwiseIoc, on the
// records of ProfileRecordLibrary (1 tick = 1 ns, 10 ms in all), and
// ShowContextTimerMaxTime on those of DistributionRecordLibrary.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "LineMatch.h"
#include "ContextTimerMax.h"
#include "OutputCapture.h"

#include <iocsh.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs a script in an IOC of its own with the profile records preloaded, so the sums start as the
// library's Feed left them and a reset in one test does not reach another.
IocRun runWithRecords(const std::vector<std::string> &script)
{
    return runIoc(script, 120, preloadEnvironment(PROFILE_RECORD_LIBRARY));
}

// The total is what Feed gives: 1 x 1000000 + 50 x 40000 + 100 x 20000 + 10 x 500000 ticks =
// 10000000 ns. Four timers and not five, since "idle" has no durations.
const std::string header4 =
    "Top 4 of 4 context timers by cumulative time since their reset; shares are of their kind's "
    "total: code 10.0 ms of 4 timers (a timer nested in another of its kind counts its time in both)";
// The second line of a profile, so the rows start at index 2 of a block.
const std::string columns =
    " share |                                        |cumulative       count   average  kind      context";
const std::vector<std::string> rows = {
    " 50.0% |########################################|   5.00 ms          10    500 us  code      'outer loop'",
    " 20.0% |################                        |   2.00 ms         100   20.0 us  code      'read adc'",
    " 20.0% |################                        |   2.00 ms          50   40.0 us  code      'write dac'",
    " 10.0% |########                                |   1.00 ms           1   1.00 ms  code      log",
};

TEST(ProfileShell, PictureOfKnownSumsLineForLine)
{
    // Block i holds the output of script line i. The reset comes after the four full pictures
    // because it clears the sums they show.
    const IocRun run = runWithRecords({
        "ShowContextTimerProfile",
        "ShowContextTimerProfile 2",
        "ShowContextTimerProfile 4",
        "ShowContextTimerProfile 1000",
        "ResetAllContextTimers",
        "ShowContextTimerProfile",
    });
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(6u, run.blocks.size());
    // The largest first; equal sums in construction order; "idle", without
    // durations, is left out.
    std::vector<std::string> all = {header4, columns};
    all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_EQ(all, run.blocks[0]);
    // The heading still gives the total of all four timers. The closing line adds up the rows left
    // out: 2.00 ms of "write dac" and 1.00 ms of "log" are 3.00 ms, 30% of 10 ms.
    const std::vector<std::string> top2 = {
        "Top 2 of 4 context timers by cumulative time since their reset; shares are of their kind's "
        "total: code 10.0 ms of 4 timers (a timer nested in another of its kind counts its time in both)",
        columns, rows[0], rows[1], "(2 more: code 3.00 ms, 30.0% of its total)"};
    EXPECT_EQ(top2, run.blocks[1]);
    // With N equal to the number of timers, or far above it, nothing is left out and the closing
    // line is absent.
    EXPECT_EQ(all, run.blocks[2]);
    EXPECT_EQ(all, run.blocks[3]);
    // With no sums left, one sentence replaces the heading and the column line too.
    EXPECT_EQ(std::vector<std::string>{"No context timer has durations since its reset."},
              run.blocks[5]);
}

// Ends inside an open quote: each use appends the refused text and the closing quote. The upper
// bound is the largest 32-bit int, so 2147483648 is the first count above it.
const std::string badCount = "ShowContextTimerProfile: N (the number of timers) must be a whole number from 1 to "
                             "2147483647, not \"";

TEST(ProfileShell, BadCountGetsOneLineAndPrintsNothingElse)
{
    // As the shell passes them (quoted where they hold blanks) and as the
    // line names them.
    const std::vector<std::string> bad = {"0", "-3", "abc", "3x", "0x2", "\"2 x\"", "99999999999999999999",
                                          "2147483648", "\"-0\"", "\" \""};
    // Pairs with the list above by index: entry i is what is left of bad[i] once the shell has
    // taken its quotes off, so both lists must change together.
    const std::vector<std::string> given = {"0", "-3", "abc", "3x", "0x2", "2 x", "99999999999999999999",
                                            "2147483648", "-0", " "};
    std::vector<std::string> script;
    std::vector<std::string> errors;
    for (size_t i = 0; i < bad.size(); ++i) {
        script.push_back("ShowContextTimerProfile " + bad[i]);
        errors.push_back(badCount + given[i] + "\"");
    }
    // A good command after all the bad ones shows that the IOC still answers. Its four lines are
    // the heading, the columns, one row and the line for the rest.
    script.push_back("ShowContextTimerProfile 1");
    const IocRun run = runWithRecords(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
    // Compares the whole error stream, so a second line for one bad count, or a line out of script
    // order, fails as well.
    EXPECT_EQ(errors, run.err);
    // The records are as they were.
    ASSERT_EQ(4u, run.blocks.back().size());
    EXPECT_EQ(rows[0], run.blocks.back()[2]);
}

// What epicsParseLong reads in base 10, whole: blanks on either side alike,
// a plus sign, leading zeros (not octal).
TEST(ProfileShell, CountIsReadAsEpicsParseLongReadsIt)
{
    const std::vector<std::string> good = {"\" 2\"", "\"2 \"", "\"\t2\t\"", "+2", "002", "\"  +02  \""};
    std::vector<std::string> script;
    for (const std::string &n : good)
        script.push_back("ShowContextTimerProfile " + n);
    const IocRun run = runWithRecords(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < good.size(); ++i) {
        // Five lines are what N = 2 gives: heading, columns, two rows and the line for the rest.
        ASSERT_EQ(5u, run.blocks[i].size()) << script[i];
        EXPECT_EQ(0u, run.blocks[i][0].find("Top 2 of 4 ")) << script[i];
    }
}

// A thread's timer holds the time of the records it processed: each share
// is of its kind's total, so each kind's shares add up to 100%.
TEST(ProfileShell, SharesAreOfEachKindsTotal)
{
    // These records live in the test process itself, and their names' prefixes set their kinds.
    // The line counts below hold only while no other record in this process has durations.
    ContextTimerMax thread("thread scan-1");
    ContextTimerMax recordA("record a");
    ContextTimerMax recordB("record b");
    ContextTimerMax code("poll");
    ContextTimerMax interval("interval HB:rec");
    // Each duration is the same number of ticks, so the shares follow from the counts alone,
    // whatever a tick is worth in seconds: 8 for thread, 6 + 2 for record, 3 for interval and 1
    // for code.
    const t_HiResTime unit = 1000000;
    for (int i = 0; i < 8; ++i)
        thread.NewDur(unit);
    for (int i = 0; i < 6; ++i)
        recordA.NewDur(unit);
    for (int i = 0; i < 2; ++i)
        recordB.NewDur(unit);
    code.NewDur(unit);
    for (int i = 0; i < 3; ++i)
        interval.NewDur(unit);
    HiResTicksToSeconds(0);  // the calibration and its lines before the capture
    OutputCapture capture;
    ShowContextTimerProfile(20);
    ShowContextTimerProfile(2);
    capture.stop();
    const std::vector<std::string> out = capture.out();
    EXPECT_TRUE(capture.err().empty());
    // Both profiles land in one capture: heading, columns and five rows, then heading, columns,
    // two rows and the line for the rest, which is out[11].
    ASSERT_EQ(7u + 5u, out.size()) << testing::PrintToString(out);
    EXPECT_NE(std::string::npos, out[0].find("shares are of their kind's total: code ")) << out[0];
    EXPECT_NE(std::string::npos, out[0].find(" of 1 timer, record ")) << out[0];
    EXPECT_NE(std::string::npos, out[0].find(" of 2 timers, thread ")) << out[0];
    // Rows are ordered by time across kinds (8, 6, 3, 2, 1 units), while the share is within the
    // kind. So "record a" with 6 of 8 shows 75.0% above the interval's 100.0%.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"100.0%", "  thread    'thread scan-1'"}, {" 75.0%", "  record    'record a'"},
        // The longest kind's name keeps its blanks before the context.
        {"100.0%", "  interval  'interval HB:rec'"},
        {" 25.0%", "  record    'record b'"},      {"100.0%", "  code      poll"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string &line = out[2 + i];
        EXPECT_EQ(expected[i].first, line.substr(0, 6)) << line;
        EXPECT_EQ(expected[i].second, line.substr(line.size() - expected[i].second.size())) << line;
    }
    // Left out are the interval, "record b" and "poll". The rest is given per kind: code 1 of 1
    // unit is 100.0%, record 2 of 8 is 25.0%.
    EXPECT_EQ(0u, out[11].find("(3 more: code ")) << out[11];
    EXPECT_NE(std::string::npos, out[11].find(", 100.0% of its total; record ")) << out[11];
    EXPECT_NE(std::string::npos, out[11].find(", 25.0% of its total")) << out[11];
}

TEST(ProfileShell, EntryPointRefusesZeroAndNegativeCounts)
{
    // The last value is the smallest int, written as a difference because 2147483648 does not fit
    // an int literal.
    for (int n : {0, -1, -2147483647 - 1}) {
        OutputCapture capture;
        const int result = ShowContextTimerProfile(n);
        // Stopped before the checks, so that a failure message of theirs is not captured too.
        capture.stop();
        EXPECT_EQ(-1, result) << n;
        EXPECT_TRUE(capture.out().empty()) << n;
        EXPECT_EQ(std::vector<std::string>{badCount + std::to_string(n) + "\""}, capture.err());
    }
}

// A timer's kind is the prefix record timing gives its names, with its
// blank; any other name is code.
TEST(ProfileShell, KindsComeFromTheNamesPrefix)
{
    // The prefix must stand at the very start, in lower case and with its blank: "thread " counts
    // though nothing follows it, "record" alone does not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"record pump:1:filter", "record"}, {"thread scan-0.1", "thread"}, {"thread ", "thread"},
        {"pollLoop", "code"},              {"", "code"},                   {"record", "code"},
        {"recorder loop", "code"},         {"Thread scan-1", "code"},      {" record x", "code"},
        {"threads", "code"},               {"wait dev:query", "wait"},     {"interval HB:rec", "interval"},
        {"waiting", "code"},               {"intervals", "code"}};
    for (const auto &c : cases)
        EXPECT_EQ(c.second, ContextTimerMax::KindName(ContextTimerMax::KindOf(c.first))) << '"' << c.first << '"';
    EXPECT_STREQ("code", ContextTimerMax::KindName(0));
    // KindCount is one past the last kind and gets an empty name.
    EXPECT_STREQ("", ContextTimerMax::KindName(ContextTimerMax::KindCount));
}

// The test of timers still to come: none until one is set, the one set
// answers, and null removes it.
TEST(ProfileShell, ComingTimersAreThoseTheSetTestNames)
{
    EXPECT_FALSE(ContextTimerMax::IsTimerComing("thread scan-0.1"));
    ContextTimerMax::SetComingTimerTest([](const std::string &name) { return name == "thread scan-0.1"; });
    EXPECT_TRUE(ContextTimerMax::IsTimerComing("thread scan-0.1"));
    EXPECT_FALSE(ContextTimerMax::IsTimerComing("thread scan-0.11"));
    // The test function is shared by the whole process, so removing it also restores the state
    // that the first check above relies on.
    ContextTimerMax::SetComingTimerTest(nullptr);
    EXPECT_FALSE(ContextTimerMax::IsTimerComing("thread scan-0.1"));
}

TEST(ProfileShell, PictureAndErrorFollowTheShellsRedirection)
{
    const std::string file = makeTempFile("tickwise-profile");
    const IocRun run = runWithRecords({
        "ShowContextTimerProfile > " + file,
        "ShowContextTimerProfile 0 2> /dev/null",
    });
    const std::vector<std::string> captured = readLines(file);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    unlink(file.c_str());
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(2u, run.blocks.size());
    EXPECT_TRUE(run.blocks[0].empty());
    // The second command's refusal went to /dev/null. Had it bypassed the shell's redirection, it
    // would show up here.
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(6u, captured.size());
    EXPECT_EQ(header4, captured[0]);
}

TEST(ProfileShell, MaxTimeWithTheDistributionsFigures)
{
    const IocRun run = runIoc(
        {
            "ShowContextTimerMaxTime loopTimes",
            "ShowContextTimerMaxTime offTimes",
            "ShowContextTimerMaxTime noSuchTimer",
            "ShowContextTimerMaxTime",
            "ResetAllContextTimers",
            "ShowContextTimerMaxTime loopTimes",
            "ShowContextTimerMaxTime loopTimes > /dev/null",
        },
        120, preloadEnvironment(DISTRIBUTION_RECORD_LIBRARY));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(7u, run.blocks.size());
    // The moment differs from run to run, so only its form is checked: date, time and six
    // decimals.
    const std::string moment = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})";
    // The maximum is the 3000000 ticks of the slow passes at 1 ns each, and the count is 2 + 1 +
    // 50 + 30 + 15 + 2 = 100. The percentiles' values are left open.
    EXPECT_LINES_MATCH((std::vector<lineMatch::Line>{lineMatch::Line(
                           "loopTimes: max 3.00 ms ended at ",
                           moment + R"(, of 100 durations \(p50 = [^,]+, p99 = [^,]+, p99\.9 = [^)]+\))", "")}),
                       run.blocks[0]);
    // Its distribution off, offTimes has no percentiles.
    EXPECT_LINES_MATCH((std::vector<lineMatch::Line>{
                           lineMatch::Line("offTimes: max 1.00 us ended at ", moment + ", of 1 durations", "")}),
                       run.blocks[1]);
    EXPECT_TRUE(run.blocks[2].empty());
    EXPECT_TRUE(run.blocks[3].empty());
    EXPECT_EQ(std::vector<std::string>{"loopTimes: no maximum since its reset"}, run.blocks[5]);
    EXPECT_TRUE(run.blocks[6].empty());
    // The unknown and the missing name print nothing in their blocks and one error line each, in
    // script order.
    EXPECT_EQ((std::vector<std::string>{"ShowContextTimerMaxTime: no context timer named \"noSuchTimer\"",
                                        "ShowContextTimerMaxTime: no context name given"}),
              run.err);
}

// A distribution switched on after the first durations counts fewer of
// them than the record: the percentiles say how many they are of.
TEST(ProfileShell, MaxTimeSaysWhatThePercentilesCount)
{
    // The first run creates the record, so the distribution can be enabled only after it. With the
    // argument 0 each run adds 10000 durations: the record ends with 20000, the distribution with
    // the second 10000.
    const IocRun run = runIoc({
        "testTimerOverhead 0",
        "EnableContextTimerDistribution ContextTimerTest",
        "testTimerOverhead 0",
        "ShowContextTimerMaxTime ContextTimerTest",
    });
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(4u, run.blocks.size());
    const std::string moment = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})";
    EXPECT_LINES_MATCH((std::vector<lineMatch::Line>{lineMatch::Line(
                           "ContextTimerTest: max ",
                           ".* ended at " + moment +
                               R"(, of 20000 durations \(of the 10000 the distribution counted: p50 = [^,]+, )"
                               R"(p99 = [^,]+, p99\.9 = [^)]+\))",
                           "")}),
                       run.blocks[3]);
}

TEST(ProfileShell, HelpShowsTheUsage)
{
#ifndef IOCSHFUNCDEF_HAS_USAGE
    // Decided when the test is compiled, by the macro that iocsh.h defines where a command's
    // definition can hold a usage text.
    GTEST_SKIP() << "this Base's IOC shell has no usage texts";
#else
    const IocRun run = runIoc({"help ShowContextTimerProfile"});
    ASSERT_EQ(1u, run.blocks.size());
    const std::string help = testing::PrintToString(run.blocks[0]);
    EXPECT_NE(std::string::npos, help.find("default 20")) << help;
    EXPECT_NE(std::string::npos, help.find("nested")) << help;
#endif
}

}  // namespace
