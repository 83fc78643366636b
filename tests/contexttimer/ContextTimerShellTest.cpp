// The five registry commands and the two self-tests through the IOC shell
// of tickwiseIoc.  A run preloads the record holder of ../lifecycle, whose
// record was fed three durations at load, so that the reports have
// something to show.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <iocsh.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Patterns for the report of the preloaded record, where 3 is the number of durations fed at load.
// They are namespace-scope objects initialized in the order they are written, so they must stay
// above the redirections table, which copies them.
const std::vector<reportLines::Line> showAllLine{reportLines::showAll("holderRecord", 3)};
const std::vector<reportLines::Line> showOneLine{reportLines::showOne("holderRecord", 3)};

TEST(ContextTimerShell, FiveCommandsOnARegistryWithARecord)
{
    // Entry i of the script answers for run.blocks[i], so a command added in the middle shifts
    // every index checked below. Debug level 0 comes first because the first report calibrates,
    // and diagnostic lines in its block would not match the single expected line. The closing
    // comment line is an entry too: its block counts in the size check but is not looked at.
    const std::vector<std::string> script = {
        "var DEBUG_HI_RES_TIME 0",
        "ShowAllContextTimers",
        "ShowContextTimer holderRecord",
        "ShowContextTimer",
        "ShowContextTimer holderrecord",
        "DisableAllContextTimers",
        "ShowAllContextTimers",
        "EnableAllContextTimers",
        "ResetAllContextTimers",
        "ShowAllContextTimers",
        "ShowContextTimer holderRecord",
        "# end",
    };
    const IocRun run = runIoc(script, 120, preloadEnvironment(RECORD_HOLDER));
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    // The message after << is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    // Has to be an ASSERT: the fixed indexes below would read past the end if the shell had
    // stopped early.
    ASSERT_EQ(script.size(), run.blocks.size());

    EXPECT_TRUE(run.blocks[0].empty());
    EXPECT_LINES_MATCH(showAllLine, run.blocks[1]);
    EXPECT_LINES_MATCH(showOneLine, run.blocks[2]);
    EXPECT_TRUE(run.blocks[3].empty());  // no name: nothing
    EXPECT_TRUE(run.blocks[4].empty());  // letter case counts
    EXPECT_TRUE(run.blocks[5].empty());
    // Disabled, the record keeps its statistics and is still reported.
    EXPECT_LINES_MATCH(showAllLine, run.blocks[6]);
    EXPECT_TRUE(run.blocks[7].empty());
    // The registry was enabled again before this reset, so the empty reports that follow show the
    // effect of the reset alone.
    EXPECT_TRUE(run.blocks[8].empty());
    // Reset, it is no longer reported.
    EXPECT_TRUE(run.blocks[9].empty());
    // Asked for by its exact name, a record without durations prints nothing, just as an unknown
    // name does.
    EXPECT_TRUE(run.blocks[10].empty());
}

TEST(ContextTimerShell, FiveCommandsOnAnEmptyRegistryPrintNothing)
{
    // The same five commands, the one with a name argument both with and without it. No library is
    // preloaded in this run, so the name finds no record.
    const std::vector<std::string> script = {
        "DisableAllContextTimers", "EnableAllContextTimers",
        "ResetAllContextTimers",   "ShowAllContextTimers",
        "ShowContextTimer",        "ShowContextTimer anyName",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << run.err.front();
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < script.size(); ++i)
        EXPECT_TRUE(run.blocks[i].empty()) << script[i];
}

// What the shell's "> file" or "2> file" after a command captures: every
// line the command prints on that stream, and nothing of it reaches the
// console.
struct Redirection {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    const char *label;
    std::string command;
    const char *op;  // ">" or "2>"
    // Patterns for the whole redirected file, one for each line in order; an empty list means the
    // file must stay empty.
    std::vector<reportLines::Line> captured;
    // Fragments, not whole lines: each may appear anywhere in the text of the other stream.
    std::vector<std::string> console;  // what stays on the other stream
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of Redirection. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Redirection &r, std::ostream *os)
{
    *os << r.command << ' ' << r.op;
}

// Ticks and seconds come from the real clock and differ from run to run, so only their form is
// matched. Like the report lines above, both strings must be initialized before the table that
// uses them.
const std::string accuracyStart = R"(testTimerAccuracy: startTime=\d+ ticks, \S+ sec)";
const std::string accuracyEnd = R"(testTimerAccuracy:   endTime=\d+ ticks, \S+ sec)";

// The rows with ">" expect the command's output in the file. The accuracyError row does the same
// for a message on stderr. The last three redirect stderr of commands that report on stdout: their
// file stays empty, and the report must still be found on the console.
const Redirection redirections[] = {
    {"showAll", "ShowAllContextTimers", ">", showAllLine, {}},
    {"showOne", "ShowContextTimer holderRecord", ">", showOneLine, {}},
    {"disable", "DisableAllContextTimers", ">", {}, {}},
    {"enable", "EnableAllContextTimers", ">", {}, {}},
    {"reset", "ResetAllContextTimers", ">", {}, {}},
    {"list",
     "ListContextTimers",
     ">",
     {reportLines::listHeading, reportLines::listLine(3, true, false, "holderRecord"),
      reportLines::listSummary(1)},
     {}},
    {"overhead", "testTimerOverhead 10", ">", reportLines::overheadLines("10"), {}},
    {"accuracy",
     "testTimerAccuracy 1",
     ">",
     {R"(testTimerAccuracy: Checking timer accuracy\.  Please wait 1 seconds \.\.\.)",
      accuracyStart, accuracyEnd,
      R"(testTimerAccuracy: Target dur \S+ sec, measured HiRes dur \S+ sec)"},
     {}},
    {"accuracyError", "testTimerAccuracy 0", "2>",
     {"testTimerAccuracy: Invalid test duration 0"}, {}},
    {"showAllErrors", "ShowAllContextTimers", "2>", {}, {"holderRecord"}},
    {"overheadErrors", "testTimerOverhead 10", "2>", {}, {"10 loops"}},
    {"listErrors", "ListContextTimers", "2>", {}, {"holderRecord"}},
};

class ShellRedirection : public testing::TestWithParam<Redirection> {};

TEST_P(ShellRedirection, CapturesEveryLineOfItsStream)
{
    const Redirection &r = GetParam();
    // Made before the script is put together, because the file's name is part of the redirected
    // command.
    const std::string file = makeTempFile("tickwise-redirect");
    // Calibrated beforehand, quietly, so that only the command's own lines
    // are left.
    const std::vector<std::string> script = {"var DEBUG_HI_RES_TIME 0", "HiResTicksToSeconds 0",
                                             r.command + " " + r.op + " " + file, "# end"};
    const IocRun run = runIoc(script, 120, preloadEnvironment(RECORD_HOLDER));
    const std::vector<std::string> captured = readLines(file);
    // Removed before the first ASSERT, since a failing one leaves the test at once and the file
    // would stay behind.
    unlink(file.c_str());
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(script.size(), run.blocks.size());
    EXPECT_LINES_MATCH(r.captured, captured);
    const bool toStdout = std::string(r.op) == ">";
    // Block 2 belongs to the command under test, after the two quiet preparing commands. Errors
    // are kept for the whole run, not by block. For a ">" row, same is block 2 and must be empty,
    // while other is run.err; for "2>" the two change places.
    const std::vector<std::string> &other = toStdout ? run.err : run.blocks[2];
    const std::vector<std::string> &same = toStdout ? run.blocks[2] : run.err;
    EXPECT_TRUE(same.empty()) << testing::PrintToString(same);
    // Requires at least as many lines on the other stream as there are fragments: with one
    // fragment and no line, min(0, 1) is 0 and differs from 1. More lines than fragments are
    // accepted, and an empty list passes with whatever the stream holds.
    ASSERT_EQ(r.console.size(), std::min(other.size(), r.console.size()))
        << testing::PrintToString(other);
    for (const std::string &part : r.console)
        EXPECT_NE(std::string::npos, testing::PrintToString(other).find(part))
            << testing::PrintToString(other);
}

// Test names come out as ContextTimerShell/ShellRedirection.CapturesEveryLineOfItsStream/showAll,
// so one row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(ContextTimerShell, ShellRedirection, testing::ValuesIn(redirections),
                         [](const testing::TestParamInfo<Redirection> &info) {
                             return std::string(info.param.label);
                         });

// Bases whose shell shows usage texts show one for each command, naming
// its argument.
TEST(ContextTimerShell, HelpShowsTheUsageOfEveryCommand)
{
#ifndef IOCSHFUNCDEF_HAS_USAGE
    GTEST_SKIP() << "this Base's IOC shell has no usage texts";
#else
    // Each command is paired with a fragment its usage text must contain; the rest of the wording
    // is free to change. No record is needed, as help only looks up the command.
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"DisableAllContextTimers", "every context timer"},
        {"EnableAllContextTimers", "every context timer"},
        {"ResetAllContextTimers", "every context timer"},
        {"ShowAllContextTimers", "seconds"},
        {"ShowContextTimer", "contextName"},
        {"ListContextTimers", "empty and disabled"},
        {"testTimerAccuracy", "numSec seconds"},
        {"testTimerOverhead", "numLoops"},
    };
    std::vector<std::string> script;
    // Built in the order of the pairs, so that block i is the help of commands[i].
    for (const auto &c : commands)
        script.push_back("help " + c.first);
    const IocRun run = runIoc(script);
    ASSERT_EQ(commands.size(), run.blocks.size());
    for (size_t i = 0; i < commands.size(); ++i)
        EXPECT_NE(std::string::npos,
                  testing::PrintToString(run.blocks[i]).find(commands[i].second))
            << commands[i].first << ": " << testing::PrintToString(run.blocks[i]);
#endif
}

}  // namespace
