// The table's copy of the registry, as its columns show it: rows by
// cumulative time, each share of its own kind's total, the limit of rows,
// and names shortened to a CA string.
#include <gtest/gtest.h>

#include <registryFunction.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "TableSnapshot.h"
#include "TimerSnapshot.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using tickwise::device::table::caName;
using tickwise::device::table::caStringRoom;
using tickwise::device::table::RowValues;
using tickwise::device::table::Table;
using tickwise::device::table::takeTableSnapshot;

// The double columns by their place in RowValues::values.
enum { Count, Cum, Share, Avg, Max, Min, Rate, P99, Load, Cpu };

TEST(TableSnapshot, RowsByCumulativeTimeWithSharesOfTheirKind)
{
    HiResTicksToSeconds(0);  // the clock calibrated, as iocInit leaves it
    ContextTimerMax a("table a");
    ContextTimerMax b("table b");
    ContextTimerMax thread("thread table");
    ContextTimerMax record("record table");
    ContextTimerMax empty("table empty");
    a.NewDur(1000);
    a.NewDur(2000);
    b.NewDur(1000);
    thread.NewDur(5000);
    record.NewDur(2500);

    Table table;
    epicsTimeStamp time = epicsTimeStamp();
    ASSERT_EQ(takeTableSnapshot(table, 100, time), 5u);
    ASSERT_TRUE(table.haveSnapshot);
    EXPECT_EQ(table.timers, 5u);
    EXPECT_EQ(table.time.secPastEpoch, time.secPastEpoch);
    EXPECT_EQ(table.time.nsec, time.nsec);
    struct Expected {
        const char *name;
        const char *kind;
        double count;
        double share;
    };
    // A thread's timer holds its records' time: each kind is its own 100%.
    const Expected expected[] = {{"thread table", "thread", 1, 100.0},
                                 {"table a", "code", 2, 75.0},
                                 {"record table", "record", 1, 100.0},
                                 {"table b", "code", 1, 25.0},
                                 {"table empty", "code", 0, 0.0}};
    ASSERT_EQ(table.rows.size(), 5u);
    const double perTick = 1.0 / HiResTicksPerSecond();
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const RowValues &row = table.rows[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(row.name, expected[i].name);
        EXPECT_STREQ(row.kind, expected[i].kind);
        EXPECT_EQ(row.values[Count], expected[i].count);
        EXPECT_NEAR(row.values[Share], expected[i].share, 1e-9);
        EXPECT_TRUE(std::isnan(row.values[P99]));  // the distribution is off
    }
    const RowValues &rowA = table.rows[1];
    EXPECT_NEAR(rowA.values[Cum], 3000 * perTick, 1e-12);
    EXPECT_NEAR(rowA.values[Avg], 1500 * perTick, 1e-12);
    EXPECT_NEAR(rowA.values[Max], 2000 * perTick, 1e-12);
    EXPECT_NEAR(rowA.values[Min], 1000 * perTick, 1e-12);
    // A timer without durations shows 0, not its initial extremes.
    const RowValues &rowEmpty = table.rows[4];
    for (int column : {Cum, Avg, Max, Min, Rate, Load, Cpu})
        EXPECT_EQ(rowEmpty.values[column], 0.0) << column;
}

// The cpu column of a thread timer's row: what record timing gives through
// Base's function registry, as a share of one core between two snapshots
// (since the threads started at the first), never below 0; 0 for any
// other row and for a thread of no such name.
double tableCpuSeconds = 0.0;
int tableThreadCpu(const char *threadName, double *cpuSeconds, double *sinceStartPercent)
{
    if (std::string(threadName) != "table worker")
        return 0;
    *cpuSeconds = tableCpuSeconds;
    *sinceStartPercent = 40.0;
    return 1;
}

TEST(TableSnapshot, CpuOfAThreadTimersRowComesFromRecordTiming)
{
    HiResTicksToSeconds(0);
    ASSERT_NE(0, registryFunctionAdd(tickwise::device::threadCpuFunction,
                                     reinterpret_cast<REGISTRYFUNCTION>(&tableThreadCpu)));
    ContextTimerMax worker("thread table worker"), idle("thread table idle"), code("table worker");
    worker.NewDur(3000);
    idle.NewDur(2000);
    code.NewDur(1000);
    Table table;
    epicsTimeStamp time;
    tableCpuSeconds = 1.0;
    ASSERT_EQ(takeTableSnapshot(table, 10, time), 3u);
    const auto cpuOf = [&table](const std::string &name) {
        for (const RowValues &row : table.rows)
            if (row.name == name)
                return row.values[Cpu];
        ADD_FAILURE() << name << " has no row";
        return -1.0;
    };
    EXPECT_EQ(cpuOf("thread table worker"), 40.0) << "since its threads started";
    EXPECT_EQ(cpuOf("thread table idle"), 0.0);
    EXPECT_EQ(cpuOf("table worker"), 0.0);
    const t_HiResTime first = table.cpuAt;
    tableCpuSeconds = 1.25;
    takeTableSnapshot(table, 10, time);
    const double seconds = HiResTicksToSeconds(table.cpuAt - first);
    ASSERT_GT(seconds, 0.0);
    EXPECT_NEAR(cpuOf("thread table worker"), 100.0 * 0.25 / seconds, 1e-6 * (100.0 * 0.25 / seconds));
    tableCpuSeconds = 0.5;  // a thread of the name ended
    takeTableSnapshot(table, 10, time);
    EXPECT_EQ(cpuOf("thread table worker"), 0.0);
}

TEST(TableSnapshot, RowLimitKeepsTheLargestAndCountsEveryTimer)
{
    HiResTicksToSeconds(0);
    ContextTimerMax small("small");
    ContextTimerMax large("large");
    ContextTimerMax middle("middle");
    small.NewDur(10);
    large.NewDur(30);
    middle.NewDur(20);
    Table table;
    epicsTimeStamp time;
    ASSERT_EQ(takeTableSnapshot(table, 2, time), 2u);
    EXPECT_EQ(table.timers, 3u);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].name, "large");
    EXPECT_EQ(table.rows[1].name, "middle");
    // A new snapshot replaces the rows whole.
    ASSERT_EQ(takeTableSnapshot(table, 1, time), 1u);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].name, "large");
}

TEST(TableSnapshot, NameShortenedToACaStringAroundDots)
{
    const std::string fits(caStringRoom, 'x');
    const std::string over = "0123456789abcdefgh" + std::string(10, '-') + "IJKLMNOPQRSTUVWXYZ";
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"short", "short"},
        {fits, fits},
        {fits + "y", std::string(18, 'x') + "..." + std::string(17, 'x') + "y"},
        {over, "0123456789abcdefgh...IJKLMNOPQRSTUVWXYZ"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(caName(c.name), c.shown) << c.name;
        EXPECT_LE(caName(c.name).size(), caStringRoom) << c.name;
    }
}

}  // namespace
