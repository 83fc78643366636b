// The registry-wide operations, the two report lines and the list, byte for
// byte.
// Seconds come from FakeConversion: each test maps the tick counts it fed
// to the seconds it wants, and every other count (the rate window) to a
// fixed number of seconds, so that the rate is exact too.
#include <gtest/gtest.h>

#include "ContextTimerMax.h"
#include "ContextTimerMaxTestPeer.h"
#include "FakeConversion.h"
#include "OutputCapture.h"
#include "ReportLines.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tick counts far from any real rate window, so the rule never confuses them.
const t_HiResTime minTicks = 1000000000000000LL;
const t_HiResTime maxTicks = 2000000000000000LL;
const t_HiResTime negativeMinTicks = -minTicks;

struct Shape {
    const char *name;
    unsigned int count;  // at least 2
    t_HiResTime min;     // minTicks or negativeMinTicks; the maximum is maxTicks
    double cumSec, maxSec, minSec, windowSec;
    std::string showAllLine;
    std::string showOneLine;
};

// Feeds the maximum once and the minimum count - 1 times, and maps the
// resulting sum, maximum and minimum to the shape's seconds.
void feed(ContextTimerMax &rec, const Shape &s)
{
    rec.NewDur(maxTicks);
    for (unsigned int i = 1; i < s.count; ++i)
        rec.NewDur(s.min);
    ASSERT_EQ(maxTicks + (s.count - 1) * s.min, rec.GetDurCum());
    const std::map<t_HiResTime, double> seconds = {
        {rec.GetDurCum(), s.cumSec}, {maxTicks, s.maxSec}, {s.min, s.minSec}};
    const double windowSec = s.windowSec;
    fakeConversion::setRule([seconds, windowSec](t_HiResTime ticks) {
        const auto it = seconds.find(ticks);
        return it == seconds.end() ? windowSec : it->second;
    });
}

std::vector<std::string> showAll()
{
    OutputCapture capture;
    EXPECT_EQ(0, ContextTimerMax::ShowAllContextTimers());
    capture.stop();
    EXPECT_TRUE(capture.err().empty());
    return capture.out();
}

std::vector<std::string> showOne(const std::string &name)
{
    OutputCapture capture;
    EXPECT_EQ(0, ContextTimerMax::ShowContextTimer(name));
    capture.stop();
    EXPECT_TRUE(capture.err().empty());
    return capture.out();
}

const Shape shapes[] = {
    {"pollLoop", 200, minTicks, 0.0123456, 0.000567891, 0.0000123456, 200 / 9.87654,
     "CUM = 1.235e-02sec, MAX = 5.679e-04sec, MIN = 1.2346e-05sec, AVG = 6.1728e-05sec, "
     "Cnt =     200, Rate =    9.88Hz, context = pollLoop",
     "pollLoop                                                    : CUM=1.235e-02sec, "
     "MAX=5.679e-04sec, MIN=1.2346e-05sec, AVG=6.1728e-05sec, Cnt=    200, Rate =   9.88Hz"},
    // A name over 60 characters is written whole; a rate too wide for its
    // field pushes the rest on.
    {"aContextNameThatIsLongerThanSixtyCharactersSoItPushesTheRestOn", 3, minTicks, 3e-6,
     2e-6, 5e-7, 0.0002,
     "CUM = 3.000e-06sec, MAX = 2.000e-06sec, MIN = 5.0000e-07sec, AVG = 1.0000e-06sec, "
     "Cnt =       3, Rate = 15000.00Hz, context = "
     "aContextNameThatIsLongerThanSixtyCharactersSoItPushesTheRestOn",
     "aContextNameThatIsLongerThanSixtyCharactersSoItPushesTheRestOn: CUM=3.000e-06sec, "
     "MAX=2.000e-06sec, MIN=5.0000e-07sec, AVG=1.0000e-06sec, Cnt=      3, Rate = 15000.00Hz"},
    // A negative minimum keeps its sign and is one character wider.
    {"negMin", 2, negativeMinTicks, 1.5e-6, 1.75e-6, -2.5e-7, 4.0,
     "CUM = 1.500e-06sec, MAX = 1.750e-06sec, MIN = -2.5000e-07sec, AVG = 7.5000e-07sec, "
     "Cnt =       2, Rate =    0.50Hz, context = negMin",
     "negMin                                                      : CUM=1.500e-06sec, "
     "MAX=1.750e-06sec, MIN=-2.5000e-07sec, AVG=7.5000e-07sec, Cnt=      2, Rate =   0.50Hz"},
};

void PrintTo(const Shape &s, std::ostream *os)
{
    *os << s.name;
}

class ReportLine : public testing::TestWithParam<Shape> {};

TEST_P(ReportLine, BothFormatsByteForByte)
{
    const Shape &s = GetParam();
    ContextTimerMax rec(s.name);
    feed(rec, s);
    EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
    EXPECT_EQ(std::vector<std::string>{s.showOneLine}, showOne(s.name));
}

INSTANTIATE_TEST_SUITE_P(ContextTimerReport, ReportLine, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape> &info) {
                             return "shape" + std::to_string(info.index);
                         });

TEST(ContextTimerReport, FormIsTheSameWhateverTheStreamHeldAndIsLeftFixed)
{
    const Shape &s = shapes[0];
    ContextTimerMax rec(s.name);
    feed(rec, s);
    std::cout << std::left << std::hexfloat << std::setprecision(11);
    EXPECT_EQ(std::vector<std::string>{s.showOneLine}, showOne(s.name));
    EXPECT_EQ(std::vector<std::string>{s.showOneLine}, showOne(s.name));
    EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
    EXPECT_EQ(std::vector<std::string>{s.showOneLine}, showOne(s.name));
    std::cout << std::setprecision(7) << std::defaultfloat;
    EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
    EXPECT_EQ(std::ios_base::fixed, std::cout.flags() & std::ios_base::floatfield);
    EXPECT_EQ(2, std::cout.precision());
    EXPECT_EQ(std::ios_base::right, std::cout.flags() & std::ios_base::adjustfield);
}

// Whatever a caller left on std::cout, the lines keep their form; only
// the notation and precision that a report sets are left on the stream.
using reportLines::HostileState;
using reportLines::hostileStates;

class HostileStream : public testing::TestWithParam<HostileState> {
protected:
    void SetUp() override { saved.copyfmt(std::cout); }
    void TearDown() override { std::cout.copyfmt(saved); }
    std::ostringstream saved;
};

TEST_P(HostileStream, ReportLinesKeepTheirForm)
{
    const Shape &s = shapes[0];
    ContextTimerMax rec(s.name);
    feed(rec, s);
    for (bool showOneFirst : {false, true}) {
        GetParam().apply(std::cout);
        const std::ios_base::fmtflags adjust = std::cout.flags() & std::ios_base::adjustfield;
        const char fill = std::cout.fill();
        if (showOneFirst) {
            EXPECT_EQ(std::vector<std::string>{s.showOneLine}, showOne(s.name));
            EXPECT_EQ(std::ios_base::right, std::cout.flags() & std::ios_base::adjustfield);
        } else {
            EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
            EXPECT_EQ(adjust, std::cout.flags() & std::ios_base::adjustfield);
        }
        EXPECT_EQ(std::ios_base::fixed, std::cout.flags() & std::ios_base::floatfield);
        EXPECT_EQ(2, std::cout.precision());
        EXPECT_EQ(fill, std::cout.fill());  // nothing else is touched
        std::cout.copyfmt(saved);
    }
}

INSTANTIATE_TEST_SUITE_P(ContextTimerReport, HostileStream, testing::ValuesIn(hostileStates()),
                         [](const testing::TestParamInfo<HostileState> &info) {
                             return "state" + std::to_string(info.index);
                         });

// A report's first conversion may calibrate the clock for a second; the
// rate still counts only up to the moment the record was copied.
TEST(ContextTimerReport, RateWindowEndsWhenTheRecordIsCopied)
{
    const t_HiResTime calibrationTicks = 200000000;  // tenths of a second
    for (bool useShowOne : {false, true}) {
        ContextTimerMax rec("windowEnd");
        rec.NewDur(minTicks);
        bool calibrated = false;
        fakeConversion::setHook([&calibrated](t_HiResTime) {
            if (calibrated)
                return;
            calibrated = true;
            const t_HiResTime start = ContextTimerMax::GetCurTime();
            while (ContextTimerMax::GetCurTime() - start < calibrationTicks) {
            }
        });
        fakeConversion::clearCalls();
        const std::vector<std::string> lines = useShowOne ? showOne("windowEnd") : showAll();
        fakeConversion::setHook(nullptr);
        ASSERT_EQ(1u, lines.size());
        // The sum, maximum and minimum are minTicks, far above any window.
        std::vector<t_HiResTime> windows;
        for (t_HiResTime ticks : fakeConversion::calls())
            if (ticks < minTicks)
                windows.push_back(ticks);
        ASSERT_EQ(1u, windows.size());
        EXPECT_GT(windows[0], 0);
        EXPECT_LT(windows[0], calibrationTicks) << "the window took in the first conversion";
        rec.Disable();
    }
}

// Nothing thrown inside (here: by the conversion) leaves a C entry point;
// the failure is one line on standard error, the result -1, and the
// registry and the report lock are free afterwards.
TEST(ContextTimerReport, ThrowingConversionIsOneFailureLine)
{
    const Shape &s = shapes[0];
    ContextTimerMax rec(s.name);
    feed(rec, s);
    fakeConversion::setHook([](t_HiResTime) { throw std::runtime_error("no clock"); });
    OutputCapture capture;
    const int showAllResult = ShowAllContextTimers();
    const int showOneResult = ShowContextTimer(s.name);
    capture.stop();
    fakeConversion::setHook(nullptr);
    EXPECT_EQ(-1, showAllResult);
    EXPECT_EQ(-1, showOneResult);
    EXPECT_TRUE(capture.out().empty());
    EXPECT_EQ((std::vector<std::string>{"ShowAllContextTimers: failed (no clock)",
                                        "ShowContextTimer: failed (no clock)"}),
              capture.err());
    EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
    EXPECT_EQ(0, DisableAllContextTimers());
    EXPECT_FALSE(rec.IsEnabled());
}

TEST(ContextTimerReport, NothingToReportPrintsNothing)
{
    EXPECT_TRUE(showAll().empty());
    EXPECT_TRUE(showOne("").empty());
    ContextTimerMax unfed("unfed");
    EXPECT_TRUE(showAll().empty());
    EXPECT_TRUE(showOne("unfed").empty());
    OutputCapture capture;
    EXPECT_EQ(0, ShowContextTimer(nullptr));
    EXPECT_EQ(0, ShowContextTimer("unfed"));
    EXPECT_EQ(0, ShowAllContextTimers());
    capture.stop();
    EXPECT_TRUE(capture.out().empty());
    EXPECT_TRUE(capture.err().empty());
}

TEST(ContextTimerReport, ShowContextTimerMatchesTheWholeNameExactly)
{
    const char *names[] = {"pollLoop", "PollLoop", "pollLoop ", "poll", "pollLoopX", "pollLoop"};
    std::vector<std::unique_ptr<ContextTimerMax>> recs;
    for (const char *name : names) {
        recs.emplace_back(new ContextTimerMax(name));
        // Counts 1, 2, 3, ... tell the lines apart.
        for (size_t i = 0; i < recs.size(); ++i)
            recs.back()->NewDur(minTicks);
    }
    const std::vector<std::string> lines = showOne("pollLoop");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Cnt=      1,")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("Cnt=      6,")) << lines[1];
    for (const std::string &line : lines)
        EXPECT_EQ(0u, line.find("pollLoop                                                    : "));

    // The C entry point prints the same.
    OutputCapture capture;
    EXPECT_EQ(0, ShowContextTimer("pollLoop"));
    capture.stop();
    EXPECT_EQ(lines.size(), capture.out().size());
}

TEST(ContextTimerReport, DisabledRecordIsReportedResetOnesOnlyWhenFedAgain)
{
    ContextTimerMax a("a");
    ContextTimerMax b("b");
    a.NewDur(minTicks);
    b.NewDur(minTicks);
    ContextTimerMax::DisableAllContextTimers();
    EXPECT_FALSE(a.IsEnabled());
    EXPECT_FALSE(b.IsEnabled());
    EXPECT_EQ(1u, a.GetCount());  // disabling keeps the statistics
    EXPECT_EQ(2u, showAll().size());

    ContextTimerMax::ResetAllContextTimers();
    EXPECT_FALSE(a.IsEnabled());  // resetting keeps the flags
    EXPECT_EQ(0u, a.GetCount());
    EXPECT_EQ(0u, b.GetCount());
    EXPECT_TRUE(showAll().empty());

    b.NewDur(minTicks);
    const std::vector<std::string> lines = showAll();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("context = b"));

    ContextTimerMax::EnableAllContextTimers();
    EXPECT_TRUE(a.IsEnabled());
    EXPECT_TRUE(b.IsEnabled());
    EXPECT_EQ(1u, b.GetCount());

    // The C entry points do the same.
    EXPECT_EQ(0, DisableAllContextTimers());
    EXPECT_FALSE(b.IsEnabled());
    EXPECT_EQ(0, EnableAllContextTimers());
    EXPECT_TRUE(b.IsEnabled());
    EXPECT_EQ(0, ResetAllContextTimers());
    EXPECT_EQ(0u, b.GetCount());
}

// A report copies its rows before it converts, so a record may go away
// while its line is being made, and the line is still whole.
TEST(ContextTimerReport, RecordDestroyedDuringItsLineIsStillReported)
{
    const Shape &s = shapes[0];
    std::unique_ptr<ContextTimerMax> doomed(new ContextTimerMax(s.name));
    feed(*doomed, s);
    fakeConversion::setHook([&doomed](t_HiResTime) { doomed.reset(); });
    EXPECT_EQ(std::vector<std::string>{s.showAllLine}, showAll());
    fakeConversion::setHook(nullptr);
    EXPECT_FALSE(doomed);
    EXPECT_TRUE(showAll().empty());
}

// A conversion may calibrate for a second; other threads must be able to
// use the registry meanwhile.
TEST(ContextTimerReport, RegistryIsFreeWhileAReportConverts)
{
    ContextTimerMax rec("rec");
    rec.NewDur(minTicks);
    bool done = false;
    fakeConversion::setHook([&done](t_HiResTime) {
        if (done)
            return;
        done = true;
        auto finished = std::make_shared<std::promise<void>>();
        std::future<void> result = finished->get_future();
        std::thread([finished] {
            ContextTimerMax other("other");
            other.NewDur(1);
            ContextTimerMax::DisableAllContextTimers();
            ContextTimerMax::EnableAllContextTimers();
            ContextTimerMax::ResetAllContextTimers();
            finished->set_value();
        }).detach();
        ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(60)))
            << "a registry operation waited for the report's conversion";
    });
    const std::vector<std::string> lines = showAll();
    fakeConversion::setHook(nullptr);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("context = rec"));
}

std::vector<std::string> list()
{
    OutputCapture capture;
    EXPECT_EQ(0, ListContextTimers());
    capture.stop();
    EXPECT_TRUE(capture.err().empty());
    return capture.out();
}

using reportLines::listHeading;
using reportLines::listLine;
using reportLines::listSummary;

// A name is bare when the IOC shell reads it back as one word; otherwise
// it is single-quoted (quotes and backslashes of the name outside the
// quotes, after a backslash), so that blanks, the empty name and the
// name's end show and no macro is expanded.  A name with a byte that no
// line carries visibly is marked as one that cannot be read back.  That
// each form reads back is the shell's test (ListContextTimersTest).
TEST(ContextTimerReport, ListWritesEachNameSoThatWhereItEndsIsPlain)
{
    const std::string unreadable = "[cannot be read back] ";
    const struct {
        std::string name, listed;
    } cases[] = {
        {"pollLoop", "pollLoop"},
        {"dev:adc_1.read-raw", "dev:adc_1.read-raw"},
        {"\xc2\xb5sLoop", "\xc2\xb5sLoop"},  // UTF-8 stays as it is
        {"#1", "#1"},
        {"", "''"},
        {"late timer", "'late timer'"},
        {"readAdc ", "'readAdc '"},
        {" readAdc", "' readAdc'"},
        {"'x'", "\\''x'\\'"},
        {"it's", "'it'\\''s'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"back\\slash", "'back'\\\\'slash'"},
        {"end\\", "'end'\\\\"},
        {"\\\\", "\\\\\\\\"},
        {"f(x),g", "'f(x),g'"},
        {"a>b", "'a>b'"},
        {"cost$", "'cost$'"},
        {"${HOME}", "'${HOME}'"},
        {"\xc2\xb5s loop", "'\xc2\xb5s loop'"},
        {"tab\there", unreadable + "\"tab\\x09here\""},
        {"two\nlines", unreadable + "\"two\\x0alines\""},
        {"del\x7f", unreadable + "\"del\\x7f\""},
        {"say \"\x1b\\", unreadable + "\"say \\\"\\x1b\\\\\""},
        {"\xc2\xb5\xff", unreadable + "\"\xc2\xb5\\xff\""},      // not UTF-8
        {"\xc2\x85", unreadable + "\"\\xc2\\x85\""},            // C1 control
        {"\xc0\xaf", unreadable + "\"\\xc0\\xaf\""},            // overlong
        {"\xe2\x82", unreadable + "\"\\xe2\\x82\""},            // cut short
        {"\xed\xa0\x80", unreadable + "\"\\xed\\xa0\\x80\""},   // surrogate
        {"\xf4\x90\x80\x80", unreadable + "\"\\xf4\\x90\\x80\\x80\""},  // above U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},               // U+10FFFF
    };
    std::vector<std::unique_ptr<ContextTimerMax>> recs;
    std::vector<std::string> want{listHeading};
    for (const auto &c : cases) {
        recs.emplace_back(new ContextTimerMax(c.name.c_str()));
        want.push_back(listLine(0, true, false, c.listed));
    }
    want.push_back(listSummary(recs.size()));
    EXPECT_EQ(want, list());
}

// The whole count, beyond 32 bits; integers and the layout come out the
// same whatever std::cout holds, std::cout is left as it was, and nothing
// is converted.
TEST(ContextTimerReport, ListKeepsItsFormAndConvertsNothing)
{
    ContextTimerMax big("big");
    ContextTimerMaxTestPeer::setCount(big, 4294967296ull + 5);
    ContextTimerMax fed("fed");
    fed.NewDur(minTicks);
    fed.EnableDistribution();
    fed.Disable();
    const std::vector<std::string> want = {listHeading, listLine(4294967301ull, true, false, "big"),
                                           listLine(1, false, true, "fed"), listSummary(2)};
    std::ostringstream saved;
    saved.copyfmt(std::cout);
    for (const reportLines::HostileState &state : reportLines::hostileStates()) {
        SCOPED_TRACE(state.label);
        state.apply(std::cout);
        std::ostringstream before;
        before.copyfmt(std::cout);
        fakeConversion::clearCalls();
        EXPECT_EQ(want, list());
        EXPECT_TRUE(fakeConversion::calls().empty());
        EXPECT_EQ(before.flags(), std::cout.flags());
        EXPECT_EQ(before.precision(), std::cout.precision());
        EXPECT_EQ(before.fill(), std::cout.fill());
        std::cout.copyfmt(saved);
    }
}

// The list walks the registry under its lock: records that come and go on
// another thread meanwhile leave every list whole.
TEST(ContextTimerReport, ListIsWholeWhileRecordsComeAndGo)
{
    ContextTimerMax steady("steady");
    std::atomic<bool> stop(false);
    std::thread churn([&stop] {
        while (!stop) {
            ContextTimerMax passing("passing");
            passing.NewDur(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::vector<std::string> lines = list();
        ASSERT_LE(3u, lines.size());
        EXPECT_EQ(listHeading, lines.front());
        EXPECT_EQ(listLine(0, true, false, "steady"), lines[1]);
        EXPECT_EQ(listSummary(lines.size() - 2), lines.back());
        for (size_t n = 2; n + 1 < lines.size(); ++n)
            EXPECT_TRUE(lines[n] == listLine(0, true, false, "passing") ||
                        lines[n] == listLine(1, true, false, "passing"))
                << lines[n];
    }
    stop = true;
    churn.join();
}

}  // namespace
