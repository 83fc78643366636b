// The trace's shell commands in tickwiseIoc: bad input gets one line each
// and changes nothing, a second trace is refused while one runs, the armed
// trigger is shown, and ">"/"2>" capture the commands' lines.
#include <gtest/gtest.h>

#include "IocRunner.h"
#include "OutputCapture.h"
#include "TraceFileSupport.h"

#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Each test writes a script of shell lines, passes it whole to runIoc, and checks what comes back:
// the exit code, one block of standard output per script line, and the error stream as a single
// list. Settings and a running trace outlast the command that made them, so the order of lines
// within a script is part of the test. A TempFolder supplies the output paths, and what is found
// there afterwards shows whether a trace wrote. ShellCase pairs one line with its expected output
// for the table in the first test.
struct ShellCase {
    std::string command;
    std::vector<std::string> out;  // what the line prints on standard output
    std::vector<std::string> err;  // and on the error stream
};

// The whole table runs in one script, so a command wrongly accepted also upsets later cases, for
// example by leaving a trace that is recording already.
TEST(TraceShell, BadInputGetsOneLineEachAndChangesNothing)
{
    TempFolder folder;
    // Both paths lie in an existing folder, so a refusal that names one of them must come from the
    // argument or setting under test. Neither file may exist at the end.
    const std::string a = folder.file("a.json"), b = folder.file("b.json");
    // The parent folder does not exist, so the write fails with a predictable error text. Getting
    // as far as that error also shows that the arguments before it were accepted.
    const std::string missing = "/nonexistent-tickwise-folder/t.json";
    // The machine's memory in megabytes, and a budget beyond it.
    const long long machineMB = sysconf(_SC_PHYS_PAGES) / (1048576 / sysconf(_SC_PAGESIZE));
    // With 4096-byte pages a megabyte is 256 pages, so 1000000 pages give 3906, the remainder
    // dropped. That is the top of the range in the expected message, and beyond, here 3907, is the
    // smallest budget refused for its size.
    const std::string machine = std::to_string(machineMB), beyond = std::to_string(machineMB + 1);
    // Order matters. A var line holds for the lines after it, so the pass count of 10 is set to
    // 1000000 before the budget cases, and a trace started or armed here is stopped before the
    // next one is expected to succeed. Text that is no plain decimal number is refused as such,
    // while nan, inf and 1e999, which overflows to inf, are read as numbers and fail on range. A
    // limit that is allowed shows by the error moving on: 3600 with /dev/null is refused for its
    // FILE, not for its SECONDS.
    const std::vector<ShellCase> cases = {
        {"TraceContextTimers 0 " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not 0"}},
        {"TraceContextTimers -2 " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not -2"}},
        {"TraceContextTimers 3601 " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not 3601"}},
        {"TraceContextTimers nan " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not nan"}},
        {"TraceContextTimers two " + a, {}, {"TraceContextTimers: SECONDS must be a number of seconds, not \"two\""}},
        {"TraceContextTimers 1s " + a, {}, {"TraceContextTimers: SECONDS must be a number of seconds, not \"1s\""}},
        {"TraceContextTimers 0x10 " + a, {}, {"TraceContextTimers: SECONDS must be a number of seconds, not \"0x10\""}},
        {"TraceContextTimers \"1 2\" " + a, {}, {"TraceContextTimers: SECONDS must be a number of seconds, not \"1 2\""}},
        {"TraceContextTimers \" \" " + a, {}, {"TraceContextTimers: SECONDS must be a number of seconds, not \" \""}},
        {"TraceContextTimers inf " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not inf"}},
        {"TraceContextTimers 1e999 " + a, {}, {"TraceContextTimers: SECONDS must be above 0 and at most 3600, not inf"}},
        // Blanks around a number, before and after alike: the number is
        // taken, and the trace goes on to its FILE.
        {"TraceContextTimers \" 1\" " + missing, {}, {"TraceContextTimers: cannot write " + missing + " (No such file or directory)"}},
        {"TraceContextTimers \"1 \" " + missing, {}, {"TraceContextTimers: cannot write " + missing + " (No such file or directory)"}},
        {"TraceContextTimersOnMax t " + missing + " \"\t2 \" \" 0.5\"", {}, {"TraceContextTimersOnMax: cannot write " + missing + " (No such file or directory)"}},
        {"TraceContextTimersOnMax t " + a + " nan", {}, {"TraceContextTimersOnMax: BEFORE must be from 0 to 60 seconds (what the trace keeps), not nan"}},
        {"TraceContextTimersOnMax t " + a + " 1 -inf", {}, {"TraceContextTimersOnMax: AFTER must be from 0 to 60 seconds (what the trace keeps), not -inf"}},
        {"TraceContextTimersOnMax t " + a + " -0.5", {}, {"TraceContextTimersOnMax: BEFORE must be from 0 to 60 seconds (what the trace keeps), not -0.5"}},
        {"TraceContextTimersOnMax t " + a + " 0x1", {}, {"TraceContextTimersOnMax: BEFORE must be a number of seconds, not \"0x1\""}},
        {"TraceContextTimers 3600 /dev/null", {}, {"TraceContextTimers: cannot write /dev/null (a character device, which a trace does not replace)"}},
        {"TraceContextTimers", {}, {"TraceContextTimers: no SECONDS given (usage: TraceContextTimers SECONDS FILE)"}},
        {"TraceContextTimers 1", {}, {"TraceContextTimers: no FILE given"}},
        {"TraceContextTimers 1 \"\"", {}, {"TraceContextTimers: no FILE given"}},
        {"TraceContextTimers 1 " + missing, {}, {"TraceContextTimers: cannot write " + missing + " (No such file or directory)"}},
        {"TraceContextTimersOnMax t", {}, {"TraceContextTimersOnMax: no FILE given"}},
        {"TraceContextTimersOnMax \"\" " + a, {}, {"TraceContextTimersOnMax: no NAME given"}},
        {"TraceContextTimersOnMax t " + a + " 61", {}, {"TraceContextTimersOnMax: BEFORE must be from 0 to 60 seconds (what the trace keeps), not 61"}},
        {"TraceContextTimersOnMax t " + a + " -1", {}, {"TraceContextTimersOnMax: BEFORE must be from 0 to 60 seconds (what the trace keeps), not -1"}},
        {"TraceContextTimersOnMax t " + a + " 1 60.5", {}, {"TraceContextTimersOnMax: AFTER must be from 0 to 60 seconds (what the trace keeps), not 60.5"}},
        {"TraceContextTimersOnMax t " + a + " 1 soon", {}, {"TraceContextTimersOnMax: AFTER must be a number of seconds, not \"soon\""}},
        {"TraceContextTimersOnMax t " + missing, {}, {"TraceContextTimersOnMax: cannot write " + missing + " (No such file or directory)"}},
        {"var contextTimerTracePasses 10", {}, {}},
        {"TraceContextTimers 1 " + a, {}, {"TraceContextTimers: contextTimerTracePasses must be from 1000 to 100000000, not 10"}},
        {"var contextTimerTracePasses 1000000", {}, {}},
        // A budget of none, below none or beyond the machine's memory: one
        // line, and the budget last in force put back.
        {"var contextTimerTraceMB 0", {}, {}},
        {"TraceContextTimers 1 " + a, {}, {"TraceContextTimers: contextTimerTraceMB must be from 1 to " + machine + ", not 0"}},
        {"var contextTimerTraceMB", {"contextTimerTraceMB = 64"}, {}},
        {"var contextTimerTraceMB -3", {}, {}},
        {"TraceContextTimersOnMax t " + a, {}, {"TraceContextTimersOnMax: contextTimerTraceMB must be from 1 to " + machine + ", not -3"}},
        {"var contextTimerTraceMB " + beyond, {}, {}},
        {"TraceContextTimers 1 " + a, {}, {"TraceContextTimers: contextTimerTraceMB must be from 1 to " + machine + ", not " + beyond}},
        {"var contextTimerTraceMB", {"contextTimerTraceMB = 64"}, {}},
        {"TraceContextTimersOnMax", {"TraceContextTimersOnMax: nothing armed (a trace is off)"}, {}},
        {"StopContextTimerTrace", {"StopContextTimerTrace: no trace is running"}, {}},
        // One trace at a time.
        {"TraceContextTimers 30 " + a, {"TraceContextTimers: recording for 30 s, then writing " + a}, {}},
        {"TraceContextTimers 1 " + b, {}, {"TraceContextTimers: a trace is recording already (StopContextTimerTrace ends it)"}},
        {"TraceContextTimersOnMax t " + b, {}, {"TraceContextTimersOnMax: a trace is recording already (StopContextTimerTrace ends it)"}},
        {"TraceContextTimersOnMax", {"TraceContextTimersOnMax: nothing armed (a trace is recording)"}, {}},
        {"StopContextTimerTrace", {"StopContextTimerTrace: stopped; no file written"}, {}},
        // A name no timer has yet is armed all the same.
        {"TraceContextTimersOnMax \"later timer\" " + b,
         {"TraceContextTimersOnMax: armed on later timer (no timer has that name yet; one made later counts), "
          "keeping 1 s before a new maximum and 0.1 s after, for " + b},
         {}},
        {"TraceContextTimersOnMax",
         {"TraceContextTimersOnMax: armed on later timer, keeping 1 s before a new maximum and 0.1 s after, for " + b},
         {}},
        {"TraceContextTimers 1 " + a, {}, {"TraceContextTimers: a trace is armed already (StopContextTimerTrace ends it)"}},
        {"StopContextTimerTrace", {"StopContextTimerTrace: stopped; no file written"}, {}},
    };
    // Keeps the clock's calibration lines, which the calibration test below expects, out of the
    // output. They would otherwise land in the block of some case and break its exact comparison.
    std::vector<std::string> script = {"var DEBUG_HI_RES_TIME 0"};
    std::vector<std::string> expectedErr;
    for (const ShellCase &c : cases) {
        script.push_back(c.command);
        // The error stream is not split by command, so the expected lines are joined in table
        // order. A case with an empty err adds nothing here, and a stray line from it still makes
        // the final comparison fail.
        expectedErr.insert(expectedErr.end(), c.err.begin(), c.err.end());
    }
    // The script now has two lines more than the table: the var line at index 0, case i at index i
    // + 1, and this closing shell comment.
    script.push_back("# end");
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    // Must be an ASSERT: the loop below indexes the blocks by case and would read past the end if
    // there were fewer.
    ASSERT_EQ(script.size(), run.blocks.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].out, run.blocks[i + 1]) << cases[i].command;
    EXPECT_EQ(expectedErr, run.err);
    // No trace wrote anything, and none left a file behind.
    EXPECT_EQ(std::vector<std::string>{}, folder.names());
}

// The shell redirects its own streams for the one command. A line that bypassed them would turn up
// in run instead of in the file.
TEST(TraceShell, RedirectionCapturesTheCommandsLines)
{
    TempFolder folder;
    const std::string out = folder.file("out.txt"), err = folder.file("err.txt");
    // The first command gives only an error line and the second only a normal one, so each
    // redirection is tested by itself.
    const std::vector<std::string> script = {
        "TraceContextTimers 0 x 2> " + err,
        "TraceContextTimersOnMax > " + out,
        "# end",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << testing::PrintToString(run.err);
    ASSERT_EQ(script.size(), run.blocks.size());
    EXPECT_TRUE(run.blocks[1].empty());
    // Comparing whole lists also fails on an extra or repeated line in the file.
    EXPECT_EQ(std::vector<std::string>{"TraceContextTimers: SECONDS must be above 0 and at most 3600, not 0"},
              readLines(err));
    EXPECT_EQ(std::vector<std::string>{"TraceContextTimersOnMax: nothing armed (a trace is off)"}, readLines(out));
}

// DEBUG_HI_RES_TIME is left alone here, so calibration prints. The place of its lines, ahead of
// the "recording" line in the same block, is the evidence that it ran first.
TEST(TraceShell, TheClockIsCalibratedBeforeTheWindowBegins)
{
    TempFolder folder;
    const std::string path = folder.file("first.json");
    // The process's first conversion: its two lines come before the trace
    // begins, not from the writer within the window.
    const std::vector<std::string> script = {"TraceContextTimers 0.2 " + path, "StopContextTimerTrace", "# end"};
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    ASSERT_EQ(script.size(), run.blocks.size());
    // No set-up line comes before the command, so its output is block 0.
    const std::vector<std::string> &lines = run.blocks[0];
    ASSERT_EQ(3u, lines.size()) << testing::PrintToString(lines);
    // Only the beginnings are compared, because the measured figures differ from run to run.
    EXPECT_EQ(0u, lines[0].find("CalibrateHiResTicksPerSec: ")) << lines[0];
    EXPECT_EQ(0u, lines[1].find("CalibrateHiResTicksPerSec: ScaleFactor = ")) << lines[1];
    EXPECT_EQ("TraceContextTimers: recording for 0.2 s, then writing " + path, lines[2]);
}

TEST(TraceShell, ATraceOfTheShellIsWrittenAndAnnounced)
{
    TempFolder folder;
    const std::string path = folder.file("shell.json");
    // The overhead test follows the start of the trace directly, so that its timer passes fall
    // within the 0.5 s window.
    const std::vector<std::string> script = {
        "var DEBUG_HI_RES_TIME 0",
        "HiResTicksToSeconds 0",  // calibrated before the trace, not during it
        "TraceContextTimers 0.5 " + path,
        "testTimerOverhead 1000",
        "testTimerAccuracy 2",  // waits for the file
        "# end",
    };
    const IocRun run = runIoc(script);
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << testing::PrintToString(run.err);
    const TraceFile file = readTrace(path);
    // The "X" events are the complete passes, one event each, so their number must equal the count
    // the writer announces.
    const size_t passes = file.of("X").size();
    EXPECT_GT(passes, 0u);
    // The writer's line, on the process's output, says what it wrote.
    bool announced = false;
    // The writer prints in its own time, so its line may fall in the block of whichever command is
    // running then, and all blocks are searched. If the file holds 2000 passes, the line must end
    // in "2000 passes of 1 threads, 0 overwritten".
    for (const auto &block : run.blocks)
        for (const std::string &line : block)
            announced = announced || line == "TraceContextTimers: wrote " + path + ": " + std::to_string(passes) +
                                                 " passes of 1 threads, 0 overwritten";
    EXPECT_TRUE(announced);
}

}  // namespace
