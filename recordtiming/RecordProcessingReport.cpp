// ShowRecordProcessing: the threads by load and the records by self time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <string>
#include <vector>

#include "ContextTimerMax.h"
#include "RecordProcessingReport.h"
#include "RecordTimingState.h"
#include "ShellArgument.h"
#include "ShellIo.h"

#define epicsExportSharedSymbols
#include "RecordTiming.h"

namespace tickwise {
namespace recordtiming {
namespace {

const int closeToOverrunPercent = 80;
const size_t barWidth = 30;

std::string duration(double seconds)
{
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
    else if (seconds < 1.0)
        std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

std::string percent(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f%%", value);
    return text;
}

// The share of wall time a timer's durations filled since its rate window
// began, from one copy of its figures.
double loadPercent(const ContextTimerStats &stats)
{
    if (stats.count == 0 || stats.rateStartTime == 0 || stats.takenAt <= stats.rateStartTime)
        return 0.0;
    return 100.0 * static_cast<double>(stats.cumDur) / static_cast<double>(stats.takenAt - stats.rateStartTime);
}

// Every timer's figures, each copied at one moment (the registry's copy),
// by name; of two timers of one name, the first.
class Figures {
public:
    Figures()
    {
        std::vector<ContextTimerRow> rows;
        ContextTimerMax::GetAllRows(rows);
        for (size_t i = 0; i < rows.size(); ++i)
            byName.insert(std::make_pair(rows[i].name, rows[i].stats));
    }
    bool find(const std::string &name, ContextTimerStats &stats) const
    {
        std::map<std::string, ContextTimerStats>::const_iterator it = byName.find(name);
        if (it == byName.end())
            return false;
        stats = it->second;
        return true;
    }

private:
    std::map<std::string, ContextTimerStats> byName;
};

// Base names its periodic scan threads "scan-" and the period in seconds;
// 0 for any other thread.
double scanThreadPeriod(const std::string &name)
{
    if (name.compare(0, 5, "scan-") != 0)
        return 0.0;
    char *end = nullptr;
    const double period = std::strtod(name.c_str() + 5, &end);
    return end && *end == '\0' && period > 0.0 ? period : 0.0;
}

// The period of a periodic SCAN ("1 second", ".1 second"); 0 for others.
double scanPeriod(const std::string &scan)
{
    if (scan.empty() || !((scan[0] >= '0' && scan[0] <= '9') || scan[0] == '.'))
        return 0.0;
    char *end = nullptr;
    const double period = std::strtod(scan.c_str(), &end);
    return end && std::string(end).find("second") != std::string::npos && period > 0.0 ? period : 0.0;
}

// What the timed records of each periodic SCAN tell of its passes: the
// most processings of one of them since the reset (each pass processes each
// once), and the sum of their average self times (a pass takes at least
// that, besides the records their links process).
struct ScanPasses {
    unsigned long long passes;
    double averagesSeconds;
};

std::vector<std::pair<double, ScanPasses> > scanPasses(const std::vector<TimedRecordView> &records,
                                                       const Figures &figures)
{
    std::vector<std::pair<double, ScanPasses> > scans;
    for (size_t i = 0; i < records.size(); ++i) {
        ContextTimerStats stats;
        if (!figures.find("record " + records[i].name, stats) || stats.count == 0)
            continue;
        const double period = scanPeriod(scanOf(records[i].name));
        if (period <= 0.0)
            continue;
        size_t k = 0;
        while (k < scans.size() && scans[k].first != period)
            ++k;
        if (k == scans.size()) {
            const ScanPasses none = {0, 0.0};
            scans.push_back(std::make_pair(period, none));
        }
        ScanPasses &scan = scans[k].second;
        scan.passes = std::max(scan.passes, stats.count);
        scan.averagesSeconds += HiResTicksToSeconds(stats.cumDur) / static_cast<double>(stats.count);
    }
    return scans;
}

// How long a pass of the scan of that period takes, at least: the larger
// of the thread's busy time per pass and its records' averages (0 when no
// timed record has that SCAN).  A thread's name gives the period as "%g"
// prints it.
double passSeconds(const std::vector<std::pair<double, ScanPasses> > &scans, double period, double busySeconds)
{
    for (size_t i = 0; i < scans.size(); ++i)
        if (std::fabs(scans[i].first - period) <= 1e-6 * period) {
            const ScanPasses &scan = scans[i].second;
            return std::max(scan.averagesSeconds, busySeconds / static_cast<double>(scan.passes));
        }
    return 0.0;
}

struct RecordRow {
    TimedRecordView view;
    t_HiResTime self;
    unsigned long long count;
    t_HiResTime max;
};

void showThreads(LineStream &out, const Figures &figures)
{
    const std::vector<std::pair<double, ScanPasses> > scans = scanPasses(timedRecords(), figures);
    struct ThreadRow {
        std::string name;
        double load;
        t_HiResTime busy;
        unsigned long long count;
    };
    std::vector<ThreadRow> rows;
    const std::vector<ThreadTimerView> threads = threadTimers();
    for (size_t i = 0; i < threads.size(); ++i) {
        ContextTimerStats stats;
        if (!figures.find("thread " + threads[i].threadName, stats) || stats.count == 0)
            continue;
        ThreadRow row = {threads[i].threadName, loadPercent(stats), stats.cumDur, stats.count};
        rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ThreadRow &a, const ThreadRow &b) { return a.load > b.load; });
    if (rows.empty()) {
        out << "No thread has processed a timed record since its reset.\n";
        return;
    }
    out << "Threads by load (the share of wall time spent processing timed records since the\n"
           "timer \"thread NAME\" was reset):\n";
    out << "  load" << std::setw(12) << "busy" << std::setw(12) << "count" << "  thread\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out << percent(rows[i].load) << std::setw(12) << duration(HiResTicksToSeconds(rows[i].busy))
            << std::setw(12) << rows[i].count << "  " << rows[i].name;
        // An over-running scan thread sleeps half its period after each
        // pass, so its load alone reads from about 67%: its passes' length
        // tells.
        const double period = scanThreadPeriod(rows[i].name);
        const double pass = period > 0.0 ? passSeconds(scans, period, HiResTicksToSeconds(rows[i].busy)) : 0.0;
        if (period > 0.0 && pass >= period)
            out << "  <-- over-running: a pass takes " << duration(pass) << ", its period is "
                << duration(period);
        else if (period > 0.0 && rows[i].load > closeToOverrunPercent)
            out << "  <-- above " << closeToOverrunPercent << "%: this scan thread is close to overrunning";
        out << '\n';
    }
}

void showRecords(LineStream &out, const Figures &figures, size_t nRecords)
{
    const std::vector<TimedRecordView> records = timedRecords();
    std::vector<RecordRow> rows;
    t_HiResTime total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        ContextTimerStats stats;
        if (!figures.find("record " + records[i].name, stats) || stats.count == 0)
            continue;
        RecordRow row = {records[i], stats.cumDur, stats.count, stats.maxDur};
        total += row.self;
        rows.push_back(row);
    }
    if (rows.empty()) {
        out << "No timed record (of " << records.size() << ") has been processed since its reset.";
        return;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecordRow &a, const RecordRow &b) { return a.self > b.self; });
    const size_t shown = std::min(nRecords, rows.size());
    out << "Top " << shown << " of " << rows.size() << " processed records (" << records.size()
        << " timed) by self time since their reset; shares are of their total, "
        << duration(HiResTicksToSeconds(total)) << ":\n";
    out << " share |" << std::string(barWidth, ' ') << "|" << std::setw(11) << "self" << std::setw(10)
        << "count" << std::setw(11) << "average" << std::setw(11) << "maximum" << "  "
        << std::left << std::setw(10) << "type" << std::setw(12) << "SCAN" << "record" << std::right;
    for (size_t i = 0; i < shown; ++i) {
        const RecordRow &row = rows[i];
        const double self = HiResTicksToSeconds(row.self);
        const size_t bar = rows[0].self > 0
                               ? static_cast<size_t>(barWidth * static_cast<double>(row.self) / rows[0].self + 0.5)
                               : 0;
        out << '\n' << percent(total > 0 ? 100.0 * row.self / total : 0.0) << " |" << std::string(bar, '#')
            << std::string(barWidth - std::min(bar, barWidth), ' ') << "|" << std::setw(11) << duration(self)
            << std::setw(10) << row.count << std::setw(11) << duration(self / static_cast<double>(row.count)) << std::setw(11)
            << duration(HiResTicksToSeconds(row.max)) << "  " << std::left << std::setw(10) << row.view.type
            << std::setw(12) << scanOf(row.view.name) << row.view.name << std::right;
    }
    if (shown < rows.size()) {
        t_HiResTime rest = 0;
        for (size_t i = shown; i < rows.size(); ++i)
            rest += rows[i].self;
        out << "\n(" << rows.size() - shown << " more: " << duration(HiResTicksToSeconds(rest)) << ")";
    }
}

}  // namespace
}  // namespace recordtiming
}  // namespace tickwise

int ShowRecordProcessing(int nRecords)
{
    using namespace tickwise::recordtiming;
    return tickwise::callGuarded("ShowRecordProcessing", -1, [nRecords] {
        if (nRecords <= 0) {
            tickwise::writeBadCount(reportCommand, reportArgument, std::to_string(nRecords).c_str());
            return -1;
        }
        // The whole picture is written at once, so no other line comes
        // between its lines.
        tickwise::LineStream picture;
        // Calibrated first, so that the copies are taken after it.
        HiResTicksPerSecond();
        const Figures figures;
        showThreads(picture, figures);
        showRecords(picture, figures, static_cast<size_t>(nRecords));
        tickwise::writeOutLine(picture.str());
        return 0;
    });
}
