// Bad input typed at the real IOC shell of tickwiseIoc: missing, empty,
// negative, over-long and extra arguments of the commands, and context
// names that are empty, 10,000 characters long or full of blanks and
// quotes.
//
// Each table is one startup script.  Every row is a script line and
// states what it must print: its standard output lines, and the one line
// it puts on standard error (the shell's own message or the command's).
// Rows between the bad ones show that the records and the shell are as
// they were, and the run must end normally with nothing else on standard
// error.
//
// The rows are those where our handling matters: a missing or empty
// integer (0, and each command's default for it), integers cut to 32 bits
// and read as unsigned, a refused argument leaving the command unrun,
// arguments beyond a command's own, no name versus the empty name, and
// names with blanks, quotes or 10,000 characters.  How the shell itself
// parses (bases, quoting, its own messages) is the shell's to test.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "OddNames.h"
#include "ReportLines.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace reportLines;

enum class From { none, shell, command };

struct Row {
    std::string line;          // typed at the shell
    std::vector<Line> out;     // what it prints on standard output
    From errFrom;              // who writes its standard error line, if anyone
    std::string err;           // that line; the shell's is prefixed by it
};

std::string shortLine(const std::string &text)
{
    return text.size() > 80 ? text.substr(0, 80) + "... (" + std::to_string(text.size()) + " chars)"
                            : text;
}

// Runs the rows as one script and checks each row's output, the standard
// error of the whole run line by line, and a normal exit.
IocRun runTable(const std::vector<Row> &rows, const std::vector<std::string> &env = {})
{
    std::vector<std::string> script;
    std::vector<std::string> expectedErr;
    for (size_t i = 0; i < rows.size(); ++i) {
        script.push_back(rows[i].line);
        if (rows[i].errFrom == From::command)
            expectedErr.push_back(rows[i].err);
        else if (rows[i].errFrom == From::shell)
            expectedErr.push_back("");  // filled in below, once the script has a name
    }
    IocRun run = runIoc(script, 120, env);
    for (size_t i = 0, e = 0; i < rows.size(); ++i) {
        if (rows[i].errFrom == From::shell)
            expectedErr[e] = run.shellError(static_cast<int>(i) + 1, rows[i].err);
        if (rows[i].errFrom != From::none)
            ++e;
    }

    EXPECT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_EQ(expectedErr, run.err);
    EXPECT_TRUE(run.preamble.empty()) << testing::PrintToString(run.preamble);
    EXPECT_EQ(rows.size(), run.blocks.size());
    for (size_t i = 0; i < rows.size() && i < run.blocks.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + shortLine(rows[i].line));
        EXPECT_LINES_MATCH(rows[i].out, run.blocks[i]);
    }
    return run;
}

// What the row typed as this line printed, when it printed one line.
std::string printedBy(const IocRun &run, const std::vector<Row> &rows, const std::string &line)
{
    for (size_t i = 0; i < rows.size() && i < run.blocks.size(); ++i)
        if (rows[i].line == line)
            return run.blocks[i].size() == 1 ? run.blocks[i][0] : "?";
    return "no such row";
}

const std::string positive = R"(\d\.\d{7}e[-+]\d\d)";
const std::string negative = R"(-\d\.\d{7}e[-+]\d\d)";
const std::string zero = R"(0\.0000000e\+00)";
const std::string ticks = R"(\d+)";
const std::string huge = "99999999999999999999";  // beyond 64 bits

TEST(BadShellInput, IntegerArguments)
{
    const std::vector<Row> rows = {
        {"var DEBUG_HI_RES_TIME 0", {}, From::none, ""},
        // HiResTicksToSeconds numTicks
        {"HiResTicksToSeconds", {zero}, From::none, ""},
        {"HiResTicksToSeconds \"\"", {zero}, From::none, ""},
        {"HiResTicksToSeconds abc", {}, From::shell, "Illegal integer 'abc'"},
        {"HiResTicksToSeconds 4294967296", {zero}, From::none, ""},
        {"HiResTicksToSeconds 2147483647", {positive}, From::none, ""},
        {"HiResTicksToSeconds -2147483649", {positive}, From::none, ""},
        {"HiResTicksToSeconds -2147483648", {negative}, From::none, ""},
        {"HiResTicksToSeconds 2147483648", {negative}, From::none, ""},
        {"HiResTicksToSeconds 1000", {positive}, From::none, ""},
        {"HiResTicksToSeconds -1000", {negative}, From::none, ""},
        {"HiResTicksToSeconds 1000 extra 7", {positive}, From::none, ""},
        // testTimerOverhead numLoops
        {"testTimerOverhead abc", {}, From::shell, "Illegal integer 'abc'"},
        {"ShowAllContextTimers", {}, From::none, ""},  // refused: no test record yet
        {"testTimerOverhead 4294967299 extra", overheadLines("3"), From::none, ""},
        {"testTimerOverhead -4294967295", overheadLines("1"), From::none, ""},
        {"testTimerOverhead \"\"", overheadLines("10000"), From::none, ""},
        {"testTimerOverhead", overheadLines("10000"), From::none, ""},
        {"ShowContextTimer ContextTimerTest", {showOne("ContextTimerTest", 20004)}, From::none, ""},
        // testTimerAccuracy numSec (the one that runs lasts a second)
        {"testTimerAccuracy", {}, From::command, "testTimerAccuracy: Invalid test duration 0"},
        {"testTimerAccuracy -1", {}, From::command,
         "testTimerAccuracy: Invalid test duration 4294967295"},
        {"testTimerAccuracy 61 1", {}, From::command, "testTimerAccuracy: Invalid test duration 61"},
        {"testTimerAccuracy 4294967297",
         {R"(testTimerAccuracy: Checking timer accuracy\.  Please wait 1 seconds \.\.\.)",
          R"(testTimerAccuracy: startTime=\d+ ticks, )" + clockLines::number + " sec",
          R"(testTimerAccuracy:   endTime=\d+ ticks, )" + clockLines::number + " sec",
          "testTimerAccuracy: Target dur " + clockLines::number + " sec, measured HiRes dur " +
              clockLines::number + " sec"},
         From::none, ""},
        {"GetHiResTicks", {ticks}, From::none, ""},
    };
    const IocRun run = runTable(rows);
    const auto printed = [&](const std::string &line) { return printedBy(run, rows, line); };
    // Cut to 32 bits, a count beyond int converts as the one it wraps to.
    EXPECT_EQ(printed("HiResTicksToSeconds 2147483647"), printed("HiResTicksToSeconds -2147483649"));
    EXPECT_EQ(printed("HiResTicksToSeconds -2147483648"), printed("HiResTicksToSeconds 2147483648"));
    EXPECT_EQ("-" + printed("HiResTicksToSeconds 1000"), printed("HiResTicksToSeconds -1000"));
    EXPECT_EQ(printed("HiResTicksToSeconds 1000"), printed("HiResTicksToSeconds 1000 extra 7"));
}

TEST(BadShellInput, CommandsWithoutArgumentsIgnoreExtraOnes)
{
    // The test record of testTimerOverhead shows whether the registry-wide
    // commands ran: every "testTimerOverhead 5" feeds it 5 durations while
    // it is enabled.
    const std::vector<Row> rows = {
        {"var DEBUG_HI_RES_TIME 0", {}, From::none, ""},
        {"GetHiResTicks abc 'x y' " + huge + " -1", {ticks}, From::none, ""},
        {"testTimerOverhead 5", overheadLines("5"), From::none, ""},
        {"ShowAllContextTimers 'q' " + huge, {showAll("ContextTimerTest", 5)}, From::none, ""},
        {"DisableAllContextTimers extra \"a b\" -7", {}, From::none, ""},
        {"testTimerOverhead 5", overheadLines("5"), From::none, ""},  // disabled: stays 5
        {"ShowContextTimer ContextTimerTest extra", {showOne("ContextTimerTest", 5)}, From::none, ""},
        {"EnableAllContextTimers 1 2 3", {}, From::none, ""},
        {"testTimerOverhead 5", overheadLines("5"), From::none, ""},  // enabled again: 10
        {"ShowAllContextTimers", {showAll("ContextTimerTest", 10)}, From::none, ""},
        {"ResetAllContextTimers 'x' y \"z\"", {}, From::none, ""},
        {"ShowAllContextTimers abc", {}, From::none, ""},
        {"GetHiResTicks", {ticks}, From::none, ""},
    };
    runTable(rows);
}

TEST(BadShellInput, ContextNames)
{
    // The preloaded records, in construction order; record i has i + 1
    // durations.
    const std::vector<std::string> &names = oddNames::all();
    ASSERT_EQ(6u, names.size());
    const std::string &empty = names[0], &blank = names[1], &x = names[2], &quotedX = names[3],
                      &sayHi = names[4], &longName = names[5];
    ASSERT_EQ(10000u, longName.size());

    std::vector<Line> all;
    for (size_t i = 0; i < names.size(); ++i)
        all.push_back(showAll(names[i], static_cast<unsigned int>(i) + 1));
    // The list quotes the names the shell would not read back as they are.
    const std::vector<std::string> listed = {"''", "'a b'", "x", "\\''x'\\'", "'say \"hi\"'",
                                             longName};
    std::vector<Line> list{exactly(listHeading)};
    for (size_t i = 0; i < names.size(); ++i)
        list.push_back(exactly(listLine(i + 1, true, false, listed[i])));
    list.push_back(exactly(listSummary(names.size())));

    const std::vector<Row> rows = {
        {"var DEBUG_HI_RES_TIME 0", {}, From::none, ""},
        {"ShowAllContextTimers", all, From::none, ""},
        // No argument passes no name at all: not even the empty name matches.
        {"ShowContextTimer", {}, From::none, ""},
        {"ShowContextTimer \"\"", {showOne(empty, 1)}, From::none, ""},
        {"ShowContextTimer \"a b\"", {showOne(blank, 2)}, From::none, ""},
        {"ShowContextTimer 'x'", {showOne(x, 3)}, From::none, ""},
        {"ShowContextTimer \"'x'\"", {showOne(quotedX, 4)}, From::none, ""},
        {"ShowContextTimer 'say \"hi\"'", {showOne(sayHi, 5)}, From::none, ""},
        // 10,000 characters, as the name, one short of it and one over.
        {"ShowContextTimer " + longName, {showOne(longName, 6)}, From::none, ""},
        {"ShowContextTimer " + longName.substr(0, 9999), {}, From::none, ""},
        {"ShowContextTimer " + longName + "a", {}, From::none, ""},
        {"ShowContextTimer \"" + std::string(10000, ' ') + "\"", {}, From::none, ""},
        // The lookups changed nothing.
        {"ShowAllContextTimers", all, From::none, ""},
        {"ListContextTimers", list, From::none, ""},
        {"GetHiResTicks", {ticks}, From::none, ""},
    };
    runTable(rows, preloadEnvironment(ODD_NAME_RECORDS));
}

}  // namespace
