// The reports of the registry: one line per record, and a record's
// distribution.
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <string>
#include <vector>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "ListedName.h"
#include "ShellIo.h"

namespace {

using tickwise::durAvg;
using tickwise::rateOver;

// Lets reports on several threads take turns line by line (a distribution's
// picture as a whole); the changes they make to std::cout's format go
// through setCoutFormat as well.  Like the registry, it needs no
// construction and is never destroyed.
std::mutex reportOutputLock;

// Writes a finished line and leaves std::cout formatted as the line's
// fields left it: fixed notation, 2 digits, and the alignment of the last
// field that set one (alignment: right, or 0 for a line that sets none).
void writeReportLine(const tickwise::LineStream &line, std::ios_base::fmtflags alignment)
{
    tickwise::writeOutLine(line.str());
    // An alignment of 0 also gives an empty mask, so the adjustfield bits stay out of the change.
    // With right, the mask covers the whole of adjustfield, so that no left flag can stand beside
    // it.
    const std::ios_base::fmtflags alignmentMask = alignment ? std::ios_base::adjustfield
                                                            : std::ios_base::fmtflags();
    tickwise::setCoutFormat(std::ios_base::fixed | alignment,
                            std::ios_base::floatfield | alignmentMask, 2);
}

}  // namespace

// Takes the first unit whose limit lies above the magnitude, and seconds when none does. The
// limits are 0.9995 of the next unit, not 1, so that rounding cannot print "1000 ns": 999.4 ns
// stays "999 ns", while 999.6 ns is past the limit and becomes "1.00 us". The sign plays no part
// in the choice, 0 gives "0.00 ns", and a long time stays in seconds, as in "1234 s".
std::string tickwise::readableDuration(double seconds)
{
    static const struct {
        double below;
        double scale;
        const char *unit;
    } units[] = {{0.9995e-6, 1e9, "ns"}, {0.9995e-3, 1e6, "us"}, {0.9995, 1e3, "ms"}};
    double value = seconds;
    const char *unit = "s";
    for (size_t i = 0; i < sizeof units / sizeof units[0]; ++i) {
        if (std::fabs(seconds) < units[i].below) {
            value = seconds * units[i].scale;
            unit = units[i].unit;
            break;
        }
    }
    const double magnitude = std::fabs(value);
    // The limits lie half a last digit below 100 and 10, so that a value that rounds up to one
    // more digit before the point loses one after it: 9.994 prints as "9.99", 9.996 as "10.0" and
    // 99.96 as "100".
    const int decimals = magnitude >= 99.95 ? 0 : magnitude >= 9.995 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// Scales count to the width and rounds to the nearest character by adding half the divisor: 3 of 7
// gives (120 + 3) / 7 = 17. The fullest bucket itself gets exactly 40. The caller must pass a
// fullest above 0, as it is the divisor.
std::string tickwise::distributionBar(unsigned long long count, unsigned long long fullest)
{
    const unsigned long long width = 40;
    unsigned long long length = (count * width + fullest / 2) / fullest;
    // A count of 1 beside 1000 rounds to (40 + 500) / 1000 = 0 and is raised to one character
    // here. A count of 0 would be raised too, so writeDistribution skips empty buckets before it
    // asks for a bar.
    if (length == 0)
        length = 1;
    return std::string(static_cast<size_t>(length), '#');
}

namespace {

using tickwise::distributionBar;
using tickwise::readableDuration;

// Works on a copy of the distribution, so it needs no registry lock; the caller holds
// reportOutputLock to keep the picture's lines together. The buckets are read twice, since the
// largest count must be known before the first bar can be scaled.
void writeDistribution(const std::string &name, const DurationDistribution &distribution)
{
    const unsigned long long total = distribution.TotalCount();
    unsigned long long fullest = 0;
    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i)
        if (distribution.Count(i) > fullest)
            fullest = distribution.Count(i);

    tickwise::LineStream heading;
    heading << "Distribution of " << name << ": " << total << " durations";
    tickwise::writeOutLine(heading.str());
    // An empty distribution ends at its heading, without a line of percentiles.
    if (total == 0)
        return;

    for (unsigned int i = 0; i < DurationDistribution::BucketCount; ++i) {
        const unsigned long long count = distribution.Count(i);
        // Past this test count is above 0, and so is fullest, which is at least as large;
        // distributionBar relies on that.
        if (count == 0)
            continue;
        // Bucket 0 has no range to convert and gets a fixed label. In the others each duration
        // below 1000 s takes at most 7 characters, so the two with " - " between them need at most
        // 17 of the column's 21.
        const std::string range =
            i == 0 ? std::string("<= 0")
                   : readableDuration(DurationDistribution::LowerSeconds(i)) + " - " +
                         readableDuration(DurationDistribution::UpperSeconds(i));
        tickwise::LineStream line;
        line << std::setw(21) << range << std::setw(11) << count << " |"
             << distributionBar(count, fullest);
        tickwise::writeOutLine(line.str());
    }

    static const struct {
        double q;
        const char *label;
    } percentiles[] = {{0.5, "p50"}, {0.9, "p90"}, {0.99, "p99"}, {0.999, "p99.9"}};
    tickwise::LineStream summary;
    summary << "count = " << total;
    for (size_t i = 0; i < sizeof percentiles / sizeof percentiles[0]; ++i) {
        DurationPercentile percentile;
        distribution.Percentile(percentiles[i].q, percentile);
        summary << ", " << percentiles[i].label << " = " << readableDuration(percentile.seconds);
    }
    summary << ", max = " << readableDuration(HiResTicksToSeconds(distribution.MaxTicks()));
    tickwise::writeOutLine(summary.str());
}

// A report line's numbers, converted in the order in which the line names
// them, so that any diagnostic lines of a conversion come before the line.
// The rate's window ends when the row was copied, so that a conversion
// that calibrates first does not lengthen it.
struct LineValues {
    explicit LineValues(const ContextTimerStats &stats)
        : cumDurSec(HiResTicksToSeconds(stats.cumDur)),
          maxDurSec(HiResTicksToSeconds(stats.maxDur)),
          minDurSec(HiResTicksToSeconds(stats.minDur)),
          rate(rateOver(stats.count, stats.rateStartTime, stats.takenAt)),
          avg(durAvg(stats.cumDur, stats.count))
    {
    }
    // Members are initialised in the order of these declarations, whatever order the constructor
    // lists them in, so moving one changes when its conversion runs.
    double cumDurSec;
    double maxDurSec;
    double minDurSec;
    double rate;
    double avg;
};

}  // namespace

void tickwise::writeNoTimerNamed(const char *operation, const std::string &contextName)
{
    // The quotes make an empty name, or one with blanks at its ends, visible in the message.
    LineStream line;
    line << operation << ": no context timer named \"" << contextName << '"';
    writeErrLine(line.str());
}

namespace {

// What a report line needs of a record, copied under the lock.
struct ReportRow {
    // A copy and not a reference, because the record may be destroyed as soon as the registry's
    // lock is released, before its line is written.
    std::string name;
    ContextTimerStats stats;
};

// Adds a row for a record with durations.
void addRow(std::vector<ReportRow> &rows, const std::string &name, const ContextTimerStats &stats)
{
    // The lines made from these rows therefore always have a count of at least 1 behind their
    // average.
    if (stats.count == 0)
        return;
    rows.push_back(ReportRow());
    rows.back().name = name;
    rows.back().stats = stats;
}

}  // namespace

using tickwise::RecordFigures;
using tickwise::Registry;

// Copies the rows while ForEach holds the registry's lock, and converts and prints them after it
// is released, so that slow output does not hold up the construction or destruction of timers.
// With nothing to show it prints nothing and still returns 0.
int ContextTimerMax::ShowAllContextTimers()
{
    std::vector<ReportRow> rows;
    Registry::ForEach([&rows](const ContextTimerMax &rec) {
        addRow(rows, rec.m_ContextName, RecordFigures::Copy(rec));
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        // The conversion comes before the lock, which is then held for one line only: lines of
        // other reports may land between two of these, but not inside one.
        const LineValues v(rows[i].stats);
        std::lock_guard<std::mutex> guard(reportOutputLock);
        tickwise::LineStream line;
        // The notation and the precision last until they are set again, but setw holds for the
        // next field alone and is repeated. At precision 3 a value such as 1.500e-06 fills its 9
        // characters, at precision 4 1.5000e-06 fills 10. The switch to fixed is for the rate.
        line << "CUM = " << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX = " << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN = " << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG = " << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt = " << std::setw(7) << rows[i].stats.count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(7) << v.rate << "Hz, context = " << rows[i].name;
        writeReportLine(line, std::ios_base::fmtflags());
    }
    return 0;
}

// Several records may share a name, and each with durations gets its own line. An unknown name
// prints nothing and returns 0, unlike in ShowContextTimerDistribution.
int ContextTimerMax::ShowContextTimer(const std::string &contextName)
{
    std::vector<ReportRow> rows;
    Registry::ForEachOfName(contextName, [&rows](const ContextTimerMax &rec) {
        addRow(rows, rec.m_ContextName, RecordFigures::Copy(rec));
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        const LineValues v(rows[i].stats);
        std::lock_guard<std::mutex> guard(reportOutputLock);
        tickwise::LineStream line;
        // Only the name is aligned left; right is set again before the numbers. A name longer than
        // 60 characters is not cut but pushes the numbers along.
        line << std::left << std::setw(60) << rows[i].name << std::right << ": CUM="
             << std::scientific << std::setprecision(3) << std::setw(9) << v.cumDurSec
             << "sec, MAX=" << std::setprecision(3) << std::setw(9) << v.maxDurSec
             << "sec, MIN=" << std::setprecision(4) << std::setw(10) << v.minDurSec
             << "sec, AVG=" << std::setprecision(4) << std::setw(10) << v.avg
             << "sec, Cnt=" << std::setw(7) << rows[i].stats.count << ", Rate = " << std::fixed
             << std::setprecision(2) << std::setw(6) << v.rate << "Hz";
        writeReportLine(line, std::ios_base::right);
    }
    return 0;
}

// Returns -1 when no record has the name, and also when the distribution of at least one of them
// is off; the others are still shown.
int ContextTimerMax::ShowContextTimerDistribution(const std::string &contextName)
{
    struct Row {
        std::string name;
        bool enabled;
        DurationDistribution distribution;
    };
    std::vector<Row> rows;
    Registry::ForEachOfName(contextName, [&rows](const ContextTimerMax &rec) {
        // The row is added first so that GetDistribution can fill the copy in its place in the
        // vector.
        rows.push_back(Row());
        rows.back().name = rec.m_ContextName;
        rows.back().enabled = rec.GetDistribution(rows.back().distribution);
    });
    if (rows.empty()) {
        tickwise::writeNoTimerNamed("ShowContextTimerDistribution", contextName);
        return -1;
    }
    int result = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::lock_guard<std::mutex> guard(reportOutputLock);
        if (rows[i].enabled) {
            writeDistribution(rows[i].name, rows[i].distribution);
        } else {
            tickwise::LineStream line;
            line << "ShowContextTimerDistribution: the distribution of \"" << contextName
                 << "\" is off (EnableContextTimerDistribution " << contextName
                 << " switches it on)";
            tickwise::writeErrLine(line.str());
            result = -1;
        }
    }
    return result;
}

// Has a row for records without durations too, which the other reports of figures leave out. The
// registry's lock is released before reportOutputLock is taken, so the two are never held together
// here.
int ContextTimerMax::ListContextTimers()
{
    struct Row {
        std::string name;
        unsigned long long count;
        bool enabled;
        bool distribution;
    };
    std::vector<Row> rows;
    Registry::ForEach([&rows](const ContextTimerMax &rec) {
        rows.push_back(Row());
        Row &row = rows.back();
        row.name = rec.m_ContextName;
        row.count = rec.CountAll();
        row.enabled = rec.IsEnabled();
        row.distribution = rec.IsDistributionEnabled();
    });
    // The whole list at once, so that another report's lines do not land
    // inside it.
    std::lock_guard<std::mutex> guard(reportOutputLock);
    if (!rows.empty()) {
        tickwise::LineStream heading;
        // The widths must match those of the rows below. Left is set only after the count, which
        // stays aligned right.
        heading << std::setw(10) << "count" << "  " << std::left << std::setw(9) << "enabled"
                << std::setw(14) << "distribution" << "name";
        tickwise::writeOutLine(heading.str());
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        tickwise::LineStream line;
        line << std::setw(10) << rows[i].count << "  " << std::left << std::setw(9)
             << (rows[i].enabled ? "yes" : "no") << std::setw(14)
             << (rows[i].distribution ? "on" : "off") << tickwise::listedName(rows[i].name);
        tickwise::writeOutLine(line.str());
    }
    // Written for an empty registry as well, where "0 context timers" is the whole output.
    tickwise::LineStream summary;
    summary << rows.size() << (rows.size() == 1 ? " context timer" : " context timers");
    tickwise::writeOutLine(summary.str());
    return 0;
}
