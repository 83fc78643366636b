// The clock's shell commands and variable through the real IOC shell of
// tickwiseIoc.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <iocsh.h>

#include "ClockTestSupport.h"
#include "IocRunner.h"
#include "OutputCapture.h"

namespace {

// One digit, seven decimals and a two-digit exponent, with an optional minus sign: "0.0000000e+00"
// matches, "12.5" does not.
const std::string scientific = R"(-?\d\.\d{7}e[-+]\d\d)";

// Takes its list by value, so the caller's expected lines stay as they were and only the copy
// gains the result as its last line.
std::vector<std::string> withResult(std::vector<std::string> lines, const std::string &result)
{
    lines.push_back(result);
    return lines;
}

TEST(ClockCommands, GetHiResTicksNeedsNoCalibration)
{
    const IocRun run = runIoc({"GetHiResTicks", "GetHiResTicks"});
    ASSERT_EQ(0, run.exitCode);
    ASSERT_EQ(2u, run.blocks.size());
    // The pattern list has a single entry, so any calibration line printed beside the count would
    // fail the match.
    EXPECT_LINES_MATCH(std::vector<std::string>{R"(\d+)"}, run.blocks[0]);
    EXPECT_LINES_MATCH(std::vector<std::string>{R"(\d+)"}, run.blocks[1]);
    // Strictly less: the counter must have moved on between two commands of the same IOC.
    EXPECT_LT(std::stoll(run.blocks[0][0]), std::stoll(run.blocks[1][0]));
    EXPECT_TRUE(run.err.empty());
}

TEST(ClockCommands, FirstConversionCalibratesThenPrintsItsResult)
{
    // All four commands share one process, so only the first has to calibrate; the later blocks
    // must hold a result alone.
    const IocRun run = runIoc({"HiResTicksToSeconds 2000000000", "HiResTicksToSeconds 0",
                               "HiResTicksToSeconds -1000", "HiResTicksToSeconds"});
    ASSERT_EQ(0, run.exitCode);
    ASSERT_EQ(4u, run.blocks.size());
    EXPECT_LINES_MATCH(withResult(clockLines::summary(), scientific), run.blocks[0]);
    EXPECT_EQ(std::vector<std::string>{"0.0000000e+00"}, run.blocks[1]);
    // The negative exponent holds for any rate above 1000 ticks per second: at 133333333 ticks per
    // second, -1000 ticks are about -7.5e-06 s.
    EXPECT_LINES_MATCH(std::vector<std::string>{R"(-\d\.\d{7}e-\d\d)"}, run.blocks[2]);
    // A missing argument arrives as 0.
    EXPECT_EQ(std::vector<std::string>{"0.0000000e+00"}, run.blocks[3]);
    EXPECT_TRUE(run.err.empty());
}

TEST(ClockCommands, DebugLevelIsAnIocVariable)
{
    // "var NAME" rather than "var": an IOC with Base's records has more.
    const IocRun run = runIoc({"var DEBUG_HI_RES_TIME", "var DEBUG_HI_RES_TIME 2",
                               "HiResTicksToSeconds 100", "HiResTicksToSeconds 133",
                               "var DEBUG_HI_RES_TIME 0", "var DEBUG_HI_RES_TIME",
                               "HiResTicksToSeconds 7"});
    ASSERT_EQ(7u, run.blocks.size());
    // Read before anything sets it, so this pins the default level, 1.
    EXPECT_EQ(std::vector<std::string>{"DEBUG_HI_RES_TIME = 1"}, run.blocks[0]);
    // The level was raised before the first conversion, so this block carries the detailed
    // calibration lines for 100 ticks as well as the result.
    EXPECT_LINES_MATCH(withResult(clockLines::firstConversionAtLevel2(100), scientific),
                       run.blocks[2]);
    // The rate is already known here, so level 2 adds only the two lines about this conversion,
    // ahead of the result.
    EXPECT_LINES_MATCH((std::vector<std::string>{"HiResTicksToSeconds: tickCount   = 133",
                                                 "HiResTicksToSeconds: seconds     = " +
                                                     clockLines::number,
                                                 scientific}),
                       run.blocks[3]);
    EXPECT_EQ(std::vector<std::string>{"DEBUG_HI_RES_TIME = 0"}, run.blocks[5]);
    // Back at level 0 a conversion prints nothing but its result.
    EXPECT_LINES_MATCH(std::vector<std::string>{scientific}, run.blocks[6]);
}

// A file for the shell to redirect into, removed with the object.
struct RedirectFile {
    std::string path = makeTempFile("tickwise-redirect");
    // Runs also when a failed ASSERT leaves the test early. A copy of the object would remove the
    // same path, so keep one object per file.
    ~RedirectFile() { unlink(path.c_str()); }
    std::vector<std::string> lines() const { return readLines(path); }
};

TEST(ClockCommands, OutputRedirectionCapturesResultsAndCalibrationLines)
{
    const RedirectFile ticks, seconds;
    const IocRun run = runIoc({"GetHiResTicks > " + ticks.path,
                               "HiResTicksToSeconds 266666666 > " + seconds.path,
                               "GetHiResTicks"});
    ASSERT_EQ(0, run.exitCode);
    ASSERT_EQ(3u, run.blocks.size());
    // Empty blocks show that nothing slipped past the redirection to the console.
    EXPECT_TRUE(run.blocks[0].empty());
    EXPECT_TRUE(run.blocks[1].empty());
    EXPECT_LINES_MATCH(std::vector<std::string>{R"(\d+)"}, ticks.lines());
    // The second command makes the first conversion, so the calibration summary must land in its
    // file too, before the result.
    EXPECT_LINES_MATCH(withResult(clockLines::summary(), scientific), seconds.lines());
    // Once the command is done, lines reach the console again.
    EXPECT_LINES_MATCH(std::vector<std::string>{R"(\d+)"}, run.blocks[2]);
    EXPECT_TRUE(run.err.empty());
}

TEST(ClockCommands, ErrorRedirectionCapturesAFailedCalibration)
{
    const RedirectFile errors;
    // The replacement clock is preloaded into the child IOC only, and the variable added below
    // selects its behaviour; this test process keeps its real clock.
    std::vector<std::string> env = preloadEnvironment(FAKE_EPICS_CLOCK);
    env.push_back("TICKWISE_FAKE_CLOCK=frozen");
    const IocRun run = runIoc({"HiResTicksToSeconds 133333333 2> " + errors.path}, 120, env);
    ASSERT_EQ(0, run.exitCode);
    ASSERT_EQ(1u, run.blocks.size());
    // Only errors are redirected, so the result stays on the console. A failed calibration still
    // leaves a usable rate: 133333333 ticks come out as 1 second to seven decimals.
    EXPECT_EQ(std::vector<std::string>{"1.0000000e+00"}, run.blocks[0]);
    EXPECT_TRUE(run.err.empty());
    EXPECT_EQ(clockLines::failureLines(clockLines::standingEpicsClock), errors.lines());
}

TEST(ClockCommands, HelpShowsEachCommandWithItsArgument)
{
    const IocRun run = runIoc({"help GetHiResTicks", "help HiResTicksToSeconds"});
    ASSERT_EQ(2u, run.blocks.size());
    // Newer shells set the command's name in bold.
    auto text = [](const std::vector<std::string> &lines) {
        std::string all;
        for (const auto &line : lines)
            all += line + '\n';
        // Strips escape sequences such as ESC[1m, which could otherwise split the command's name
        // from its argument and defeat the searches below.
        return std::regex_replace(all, std::regex("\x1b\\[[0-9;]*m"), "");
    };
    const std::string ticks = text(run.blocks[0]), seconds = text(run.blocks[1]);
    EXPECT_NE(std::string::npos, ticks.find("GetHiResTicks")) << ticks;
    EXPECT_NE(std::string::npos, seconds.find("HiResTicksToSeconds numTicks")) << seconds;
#ifdef IOCSHFUNCDEF_HAS_USAGE
    // Usage text is part of a command's definition only where iocsh.h defines this macro; without
    // it, help has just the name and arguments to show.
    EXPECT_NE(std::string::npos, ticks.find("time-stamp counter now, a count of ticks")) << ticks;
    EXPECT_NE(std::string::npos, seconds.find("ticks (a 32-bit integer) in seconds")) << seconds;
#endif
}

TEST(TickwiseIoc, MissingStartupScriptIsAnError)
{
    // Passes the path straight to the program, since the script itself has to be absent.
    const ProcessResult run = runIocArgs({"/nonexistent/st.cmd"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(std::vector<std::string>{"tickwiseIoc: cannot read startup script "
                                       "'/nonexistent/st.cmd': No such file or directory"},
              run.err);
}

TEST(TickwiseIoc, RunsEveryScriptInTurn)
{
    const std::string first = makeTempFile("tickwise-first");
    const std::string second = makeTempFile("tickwise-second");
    {
        // The unnamed stream is destroyed at the end of the statement, which writes and closes the
        // file before the IOC reads it.
        std::ofstream(first) << "var DEBUG_HI_RES_TIME 5\n";
        // By name: an IOC of a full Base has many variables besides ours.
        std::ofstream(second) << "var DEBUG_HI_RES_TIME\n";
    }
    const ProcessResult run = runIocArgs({first, second});
    unlink(first.c_str());
    unlink(second.c_str());
    EXPECT_EQ(0, run.exitCode);
    // The shell echoes each script line, so the output holds both commands. The 5 set by the first
    // script is still there in the second, which shows that one process ran both.
    EXPECT_EQ((std::vector<std::string>{"var DEBUG_HI_RES_TIME 5", "var DEBUG_HI_RES_TIME",
                                        "DEBUG_HI_RES_TIME = 5"}),
              run.out);
}

#ifdef TICKWISE_FULL_EPICS_BASE
// Built against a full Base, tickwiseIoc loads share/tickwise/dbd/ from the
// folder above its own; a copy of it elsewhere lacks that and says so.
TEST(TickwiseIoc, WithoutItsDatabaseDefinitionSaysWhereItLooked)
{
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/tickwise-lone-ioc.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string bin = std::string(dir) + "/bin", copy = bin + "/tickwiseIoc";
    ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
    {
        std::ifstream from(iocPath(), std::ios::binary);
        // The copy must be closed before it is run, as Linux refuses to execute a file still open
        // for writing; the temporary stream sees to that.
        std::ofstream(copy, std::ios::binary) << from.rdbuf();
    }
    // A newly written file has no execute permission.
    ASSERT_EQ(0, chmod(copy.c_str(), 0700));
    const ProcessResult run = runProgram({copy});
    // Innermost first: rmdir removes only empty folders. This comes before the checks, so a
    // failing one leaves nothing behind.
    unlink(copy.c_str());
    rmdir(bin.c_str());
    rmdir(dir);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_TRUE(run.out.empty());
    // The path is built from the program's own folder and printed with its ".." unresolved, so the
    // expected text starts with the copy's bin folder.
    EXPECT_EQ(std::vector<std::string>{"tickwiseIoc: cannot read its database definition '" +
                                       bin + "/../share/tickwise/dbd/tickwiseIoc.dbd': "
                                             "No such file or directory"},
              run.err);
}
#endif

}  // namespace
