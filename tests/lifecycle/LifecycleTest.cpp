// Start-up and exit: a process that ends with records of every kind alive
// (with and without a thread still feeding one) and a static record of a
// library initialised before libtickwise and finalised after it, and
// libtickwise loaded and unloaded with dlopen/dlclose beside a library
// holding a static record.
// Each must end normally, print what the registry held at every stage,
// and leave nothing on standard error: in the sanitizer builds that
// includes leaks and races found at exit.
#include <gtest/gtest.h>

#include "ReportLines.h"
#include "ProcessRunner.h"

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace reportLines;

// The loader's trace (LD_DEBUG) apart from the program's own lines.
struct Split {
    std::vector<std::string> program, inits, finis;
};

Split splitLoaderTrace(const std::vector<std::string> &err)
{
    static const std::regex trace(R"(\s*\d+:\s.*)");
    Split split;
    for (const auto &line : err) {
        if (!std::regex_match(line, trace)) {
            split.program.push_back(line);
            continue;
        }
        const std::string init = "calling init: ", fini = "calling fini: ";
        size_t at;
        if ((at = line.find(init)) != std::string::npos)
            split.inits.push_back(line.substr(at + init.size()));
        else if ((at = line.find(fini)) != std::string::npos)
            split.finis.push_back(line.substr(at + fini.size()));
    }
    return split;
}

int position(const std::vector<std::string> &paths, const std::string &stem)
{
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i].find(stem) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

std::string dump(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += "  " + line.substr(0, 200) + "\n";
    return text;
}

// The holder's last lines: its late record, made once its own record has
// left the registry, keeps the duration fed before all records were
// disabled, times nothing while disabled, and is empty after its reset.
std::vector<Line> holderLateRecord()
{
    return {showOne("lateRecord", 1), "holder: lateRecord has 0 durations after its reset",
            "holder: end"};
}

struct ExitCase {
    const char *mode;  // argument of the program
    bool feeding;      // a thread is still feeding a record at exit
};

void PrintTo(const ExitCase &c, std::ostream *os)
{
    *os << (c.feeding ? "a thread still feeding" : "records only");
}

class ExitWithLiveRecords : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitWithLiveRecords, EndsNormallyAndRecordsLeaveInOrder)
{
    const ExitCase c = GetParam();
    std::vector<std::string> argv{EXIT_WITH_LIVE_RECORDS};
    if (*c.mode)
        argv.push_back(c.mode);
    const ProcessResult run = runProgram(argv, 120, {"LD_DEBUG=libs"});
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;

    const Split err = splitLoaderTrace(run.err);
    EXPECT_TRUE(err.program.empty()) << dump(err.program);
    // The holder's record was registered before libtickwise was
    // initialised, and the holder is finalised after libtickwise.
    const int holderInit = position(err.inits, "libtickwise_record_holder_unlinked.so");
    const int tickwiseInit = position(err.inits, "/libtickwise.so");
    ASSERT_NE(-1, holderInit);
    ASSERT_NE(-1, tickwiseInit);
    EXPECT_LT(holderInit, tickwiseInit);
    const int holderFini = position(err.finis, "libtickwise_record_holder_unlinked.so");
    const int tickwiseFini = position(err.finis, "/libtickwise.so");
    ASSERT_NE(-1, holderFini);
    ASSERT_NE(-1, tickwiseFini);
    EXPECT_LT(tickwiseFini, holderFini);

    const std::vector<Line> fed =
        c.feeding ? std::vector<Line>{showAll("threadFedRecord", anyCount)} : std::vector<Line>{};
    const std::vector<Line> want =
        std::vector<Line>{"main: holderRecord has count 3, sum 6000, max 3000, min 1000"} +
        overheadLines("4") +
        std::vector<Line>{"main: registry before exit", showAll("holderRecord", 3),
                          showAll("staticRecord", 1), showAll("functionStaticRecord", 2),
                          showAll("heapRecord", 3), showAll("ContextTimerTest", 4)} +
        fed +
        // The self-test's and the function-static record go first, then
        // the program's static; the holder's goes after libtickwise's end.
        std::vector<Line>{"main: returns", "program: registry at the end",
                          showAll("holderRecord", 3), showAll("heapRecord", 3)} +
        fed + std::vector<Line>{"program: end", "holder: finalised, registry:", showAll("heapRecord", 3)} +
        fed + holderLateRecord();
    EXPECT_LINES_MATCH(want, run.out);
}

INSTANTIATE_TEST_SUITE_P(Exit, ExitWithLiveRecords,
                         testing::Values(ExitCase{"", false}, ExitCase{"feeding", true}),
                         [](const testing::TestParamInfo<ExitCase> &info) {
                             return std::string(info.param.feeding ? "ThreadStillFeeding"
                                                                   : "RecordsOnly");
                         });

struct LoadCase {
    const char *name;
    const char *holder;  // path of the holder library
    bool holderFirst;    // dlclose the holder before libtickwise
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadAndUnload : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadAndUnload, TwiceInOneProcess)
{
    const LoadCase c = GetParam();
    const ProcessResult run =
        runProgram({LOAD_AND_UNLOAD, LIBTICKWISE, c.holder,
                    c.holderFirst ? "holder-first" : "tickwise-first"});
    ASSERT_EQ(0, run.exitCode) << "signal " << run.signal;
    EXPECT_TRUE(run.err.empty()) << dump(run.err);

    std::vector<Line> want;
    for (const char *round : {"round 1", "round 2"}) {
        // Each load starts from an empty registry and a new self-test record.
        want = want + std::vector<Line>{round, "registry after loading libtickwise:"} +
               overheadLines("3") +
               std::vector<Line>{"registry after loading the holder:",
                                 showAll("ContextTimerTest", 3), showAll("holderRecord", 3)};
        const std::vector<Line> holderEnd =
            std::vector<Line>{"holder: finalised, registry:", showAll("ContextTimerTest", 3)} +
            holderLateRecord();
        if (c.holderFirst)
            want = want + holderEnd +
                   std::vector<Line>{"registry after unloading the holder:",
                                     showAll("ContextTimerTest", 3)};
        else
            want = want +
                   std::vector<Line>{"libtickwise kept while the holder is loaded; registry:",
                                     showAll("ContextTimerTest", 3), showAll("holderRecord", 3)} +
                   holderEnd;
        want = want + std::vector<Line>{"libtickwise unloaded"};
    }
    EXPECT_LINES_MATCH(want, run.out);
}

INSTANTIATE_TEST_SUITE_P(
    DlopenDlclose, LoadAndUnload,
    testing::Values(LoadCase{"LinkedHolderClosedFirst", RECORD_HOLDER, true},
                    LoadCase{"LinkedHolderClosedLast", RECORD_HOLDER, false},
                    LoadCase{"UnlinkedHolderClosedFirst", RECORD_HOLDER_UNLINKED, true},
                    LoadCase{"UnlinkedHolderClosedLast", RECORD_HOLDER_UNLINKED, false}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

}  // namespace
