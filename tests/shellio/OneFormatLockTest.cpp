// One lock for std::cout's format in the process: the record timing's and
// the device support's libraries build their lines with libtickwise's line
// output, so a line of theirs built while a report of libtickwise changes
// the format reads it under that report's lock.  Under ThreadSanitizer a
// read under any other lock fails the test; everywhere each line must come
// out whole and in its own format.  The IOC is built isolated (no network
// server), its records scanned and timed.  (The executable has its own
// main, below.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Base 7's record support table by its typed declarations (no deprecated
// one); Base 3.15 has only the one.
#define USE_TYPED_RSET
#include <dbAccess.h>
#include <dbTest.h>
#include <iocInit.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "LineMatch.h"
#include "OutputCapture.h"
#include "RecordTiming.h"
#include "ReportLines.h"

extern "C" int oneFormatLockTest_registerRecordDeviceDriver(struct dbBase *pdbbase);

namespace {

using lineMatch::exactly;
using lineMatch::Line;

const char timerName[] = "lineTimer";

// One of the timer's records, processed every 0.1 s and timed.
const char scannedRecord[] = "record lk:Snapshot";

struct Writer {
    const char *name;
    std::function<void()> write;
    std::vector<Line> lines;  // the lines it may write
};

// As ShowRecordProcessing writes a duration and a share.
const std::string duration = R"((\d+\.\d us|\d+\.\d{3} ms|\d+\.\d{3} s))";
const std::string share = R"( *\d+\.\d%)";

const Writer writers[] = {
    {"RecordTiming",
     [] { ShowRecordProcessing(3); },
     {Line("Threads by CPU since each started (cpu: the share of one core the thread used, as top -H shows it",
           "(, which this platform does not give)?", ";"),
      exactly("load: the share of wall time it spent processing timed records since the timer \"thread NAME\" was "
              "reset):"),
      exactly("   cpu   load        busy       count  thread"),
      Line("(" + share + "|     -) " + share + " +" + duration + R"( +\d+  \S.*)"),
      Line("(" + share + "|     -)" + R"( +- +- +-  \S.*)"),
      Line(R"(\(\d+ more, each below [\d.]+% and processing no timed record: .+\))"),
      exactly("No thread has processed a timed record since its reset."),
      Line("Top ", R"(\d+ of \d+ processed records \(\d+ timed\) by self time since their reset; shares are of their total, )" + duration + ":", ""),
      Line(R"( share \| +\| +self +count +average +maximum  type +SCAN +record)"),
      Line(share + R"( \|#* *\| +)" + duration + R"( +\d+ +)" + duration + " +" + duration + R"(  \S+ +\S.* lk:\S+)"),
      Line(R"(\(\d+ more: )" + duration + R"(\))"),
      Line(R"(No timed record \(of \d+\) has been processed since its reset\.)"),
      // The parts of device waits and of intervals that stray: their
      // titles, headings and rows, or the line that none is to show.
      exactly("No timed record has completed asynchronously since its reset."),
      Line("Top ", R"(\d+ of \d+ records by device wait \(timer "wait NAME": from the end of the phase that started the I/O)", ""),
      exactly("to the start of the phase that completed it) since their reset, longest average first:"),
      exactly("No timed record's interval strayed from its SCAN since its reset (no periodic record's maximum "
              "interval above 1.5 periods, no Event or I/O Intr record)."),
      Line("Top ", R"(\d+ of \d+ records whose interval \(timer "interval NAME": from the start of one processing)", ""),
      exactly("to the next's) strays furthest from their SCAN since their reset: periodic records whose maximum"),
      exactly("interval is above 1.5 periods, most periods first, then Event and I/O Intr records by their maximum:"),
      Line(R"( +average +maximum +count( +periods)? +SCAN +record)"),
      Line(" +" + duration + " +(<=)?" + duration + R"( +\d+( +(\d+\.\d\d|-))? +\S.* lk:\S+)")}},
    {"DeviceSupport",
     [] { dbior("devLonginContextTimer", 1); },
     {exactly("Device Support: devLonginContextTimer"),
      Line(R"(    longin: \d+ records?)"),
      Line("        lk:", R"(\S+  \S+( \S+)?  "lineTimer"  timer exists(  \(follows lk:\S+\))?)", "")}},
};

void PrintTo(const Writer &writer, std::ostream *os)
{
    *os << writer.name;
}

// The lines of the libtickwise reports that change the format meanwhile.
std::vector<Line> reportLinesOf()
{
    Line anyTimer = reportLines::showAll("", reportLines::anyCount);
    anyTimer.pattern += ".+";
    return {anyTimer, reportLines::showOne(timerName, 1)};
}

void startIoc()
{
    ASSERT_EQ(dbLoadDatabase(TEST_DBD, nullptr, nullptr), 0);
    ASSERT_EQ(oneFormatLockTest_registerRecordDeviceDriver(pdbbase), 0);
    ASSERT_EQ(dbLoadRecords(TIMER_DB, "P=lk:,NAME=lineTimer,SCAN=.1 second,STATS_GROUP=none"), 0);
    ASSERT_EQ(TimeRecordProcessing("lk:*"), 0);
    ASSERT_EQ(iocBuildIsolated(), 0);
    ASSERT_EQ(iocRun(), 0);
}

bool matchesOne(const std::vector<Line> &lines, const std::string &line)
{
    for (const Line &want : lines)
        if (want.matches(line))
            return true;
    return false;
}

class LinesOfAnotherLibrary : public testing::TestWithParam<Writer> {};

TEST_P(LinesOfAnotherLibrary, ReadTheFormatUnderTheReportsLock)
{
    const Writer &writer = GetParam();
    HiResTicksToSeconds(0);  // calibrated before the threads start
    // Never destroyed: the records keep reading it to the process's end.
    ContextTimerMax *timer = new ContextTimerMax(timerName);
    timer->NewDur(1000);
    startIoc();
    // Until a scan thread has processed a timed record, so that record
    // timing has rows to write.
    ContextTimerStats stats;
    for (int i = 0; i < 100 && !(ContextTimerMax::GetStatsByName(scannedRecord, stats) && stats.count > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(stats.count, 0u) << "no scan processed " << scannedRecord;

    OutputCapture capture;
    std::atomic<bool> stop{false};
    std::thread reporter([&] {
        while (!stop) {
            ContextTimerMax::ShowAllContextTimers();
            ContextTimerMax::ShowContextTimer(timerName);
        }
    });
    for (int i = 0; i < 50; ++i)
        writer.write();
    stop = true;
    reporter.join();
    capture.stop();

    const std::vector<Line> reports = reportLinesOf();
    long written = 0;
    for (const std::string &line : capture.out()) {
        if (matchesOne(reports, line))
            continue;
        ++written;
        EXPECT_TRUE(matchesOne(writer.lines, line)) << lineMatch::shown(line);
    }
    EXPECT_GE(written, 50);
    EXPECT_TRUE(capture.err().empty()) << lineMatch::shown(capture.err().front());
}

INSTANTIATE_TEST_SUITE_P(OneLineOutput, LinesOfAnotherLibrary, testing::ValuesIn(writers),
                         [](const testing::TestParamInfo<Writer> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// The IOC is left running at the end: the exit handlers of Base's IOC
// (iocShutdown, which libCom's epicsAtExit runs) are not what this test
// is about, and ThreadSanitizer reports a lock order of libCom's own in
// them.  So the process ends once the results are written, without them.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);
}
