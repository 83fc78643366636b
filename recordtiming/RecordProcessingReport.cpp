// ShowRecordProcessing: the threads by CPU and load, the records by self
// time, by device wait, and by how far their interval strays from their
// SCAN, since the timers' reset or over a window of SECONDS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ContextTimerMax.h"
#include "RecordProcessingReport.h"
#include "RecordTimingState.h"
#include "ThreadCpu.h"
#include "ShellArgument.h"
#include "ShellIo.h"

#include <epicsThread.h>

#define epicsExportSharedSymbols
#include "RecordTiming.h"

namespace tickwise {
namespace recordtiming {
namespace {

const int closeToOverrunPercent = 80;
// A thread of no timed processing below this CPU, in percent of a core,
// is only named.
const double idleCpuPercent = 0.05;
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

// What the report says of one timer: its durations over the report's
// window (since the timer's reset, or between two copies SECONDS apart),
// and the window's length in ticks.
struct Reading {
    t_HiResTime cum;
    unsigned long long count;
    t_HiResTime max;
    // Whether max is the window's own: a window of two copies knows its
    // maximum only when it was set between them (the larger one wins), and
    // reads the maximum since the reset otherwise, which bounds it.
    bool maxInWindow;
    t_HiResTime window;
};

// The share of wall time a timer's durations filled over the window.
double loadPercent(const Reading &reading)
{
    if (reading.count == 0 || reading.window <= 0)
        return 0.0;
    return 100.0 * static_cast<double>(reading.cum) / static_cast<double>(reading.window);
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

// The report's window: since each timer's reset, or between an earlier
// copy of every timer and a later one.
class Window {
public:
    // Since the reset: one copy.
    Window() : before(nullptr), seconds(0.0) {}
    // Over a window: the copy before and the one after (this one's).
    Window(const Figures &earlier, double windowSeconds) : before(&earlier), seconds(windowSeconds) {}
    bool windowed() const { return before != nullptr; }
    double windowSeconds() const { return seconds; }
    // False when the timer has no durations in the window.
    bool read(const std::string &name, Reading &reading) const
    {
        ContextTimerStats now;
        if (!after.find(name, now) || now.count == 0)
            return false;
        ContextTimerStats then;
        // A timer made or reset within the window reads whole.
        if (!before || !before->find(name, then) || then.rateStartTime != now.rateStartTime ||
            then.count > now.count) {
            const Reading whole = {now.cumDur, now.count, now.maxDur, true,
                                   now.rateStartTime && now.takenAt > now.rateStartTime
                                       ? now.takenAt - now.rateStartTime
                                       : 0};
            reading = whole;
            return true;
        }
        if (now.count == then.count)
            return false;
        const Reading part = {now.cumDur - then.cumDur, now.count - then.count, now.maxDur,
                              now.maxTime != then.maxTime, now.takenAt - then.takenAt};
        reading = part;
        return true;
    }
    // "since their reset" or "over the last 5.000 s".
    std::string span(const char *sinceWhat) const
    {
        return windowed() ? "over the last " + duration(seconds) : std::string("since ") + sinceWhat;
    }

private:
    const Figures *before;
    Figures after;
    double seconds;
};

// A maximum as the window knows it: "<=" when it is the bound the reset's
// maximum gives.
std::string maximum(const Reading &reading)
{
    return (reading.maxInWindow ? "" : "<=") + duration(HiResTicksToSeconds(reading.max));
}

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
// most processings of one of them over the window (each pass processes
// each once), and the sum of their average self times (a pass takes at
// least that, besides the records their links process).
struct ScanPasses {
    unsigned long long passes;
    double averagesSeconds;
};

std::vector<std::pair<double, ScanPasses> > scanPasses(const std::vector<TimedRecordView> &records,
                                                       const Window &window)
{
    std::vector<std::pair<double, ScanPasses> > scans;
    for (size_t i = 0; i < records.size(); ++i) {
        Reading reading;
        if (!window.read("record " + records[i].name, reading))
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
        scan.passes = std::max(scan.passes, reading.count);
        scan.averagesSeconds += HiResTicksToSeconds(reading.cum) / static_cast<double>(reading.count);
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

// Every thread's CPU over the window, in percent of one core, by name
// (threads of one name, as the CA server's client threads, together, as
// their timer is): the change between two readings, or since each thread
// started.
std::map<std::string, double> cpuByName(const std::vector<ThreadCpu> *before, const std::vector<ThreadCpu> &after,
                                        double windowSeconds)
{
    std::map<long, double> earlier;
    if (before)
        for (size_t i = 0; i < before->size(); ++i)
            earlier[(*before)[i].tid] = (*before)[i].cpuSeconds;
    std::map<std::string, double> cpu;
    for (size_t i = 0; i < after.size(); ++i) {
        const ThreadCpu &thread = after[i];
        double share = 0.0;
        if (before) {
            // A thread started within the window used all its time in it.
            const std::map<long, double>::const_iterator then = earlier.find(thread.tid);
            const double used = thread.cpuSeconds - (then != earlier.end() ? then->second : 0.0);
            share = windowSeconds > 0.0 ? 100.0 * used / windowSeconds : 0.0;
        } else if (thread.startedAgo > 0.0) {
            share = 100.0 * thread.cpuSeconds / thread.startedAgo;
        }
        cpu[thread.name] += share;
    }
    return cpu;
}

struct RecordRow {
    TimedRecordView view;
    Reading reading;
};

void showThreads(LineStream &out, const Window &window, const std::vector<ThreadCpu> *cpuBefore,
                 const std::vector<ThreadCpu> &cpuAfter)
{
    const std::vector<std::pair<double, ScanPasses> > scans = scanPasses(timedRecords(), window);
    const std::map<std::string, double> cpu = cpuByName(cpuBefore, cpuAfter, window.windowSeconds());
    struct ThreadRow {
        std::string name;
        double cpu;
        bool timed;
        double load;
        t_HiResTime busy;
        unsigned long long count;
    };
    std::vector<ThreadRow> rows;
    std::set<std::string> listed;
    const std::vector<ThreadTimerView> threads = threadTimers();
    for (size_t i = 0; i < threads.size(); ++i) {
        Reading reading;
        if (!window.read("thread " + threads[i].threadName, reading))
            continue;
        const std::map<std::string, double>::const_iterator c = cpu.find(threads[i].threadName);
        ThreadRow row = {threads[i].threadName, c != cpu.end() ? c->second : -1.0, true, loadPercent(reading),
                         reading.cum, reading.count};
        rows.push_back(row);
        listed.insert(row.name);
    }
    for (std::map<std::string, double>::const_iterator c = cpu.begin(); c != cpu.end(); ++c)
        if (!listed.count(c->first)) {
            ThreadRow row = {c->first, c->second, false, 0.0, 0, 0};
            rows.push_back(row);
        }
    // Busiest by CPU first; where the platform gives no CPU, by load.
    std::stable_sort(rows.begin(), rows.end(), [](const ThreadRow &a, const ThreadRow &b) {
        return a.cpu != b.cpu ? a.cpu > b.cpu : a.load > b.load;
    });
    if (rows.empty()) {
        out << "No thread has processed a timed record " << window.span("its reset") << ".\n";
        return;
    }
    out << "Threads by CPU " << window.span("each started") << " (cpu: the share of one core the thread used, "
        << "as top -H shows it" << (threadCpuAvailable() ? "" : ", which this platform does not give")
        << ";\nload: the share of wall time it spent processing timed records "
        << window.span("the timer \"thread NAME\" was reset") << "):\n";
    out << "   cpu   load" << std::setw(12) << "busy" << std::setw(12) << "count" << "  thread\n";
    // The idle threads of no timed processing (Base's servers and timers
    // waiting) are named on one line, so that the busy ones stand out.
    std::vector<std::string> idle;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ThreadRow &row = rows[i];
        if (!row.timed && row.cpu < idleCpuPercent) {
            idle.push_back(row.name);
            continue;
        }
        out << (row.cpu >= 0.0 ? percent(row.cpu) : std::string("     -")) << ' ';
        if (!row.timed) {
            out << std::setw(6) << "-" << std::setw(12) << "-" << std::setw(12) << "-" << "  " << row.name << '\n';
            continue;
        }
        out << percent(row.load) << std::setw(12) << duration(HiResTicksToSeconds(row.busy)) << std::setw(12)
            << row.count << "  " << row.name;
        // An over-running scan thread sleeps half its period after each
        // pass, so its load alone reads from about 67%: its passes' length
        // tells.
        const double period = scanThreadPeriod(row.name);
        const double pass = period > 0.0 ? passSeconds(scans, period, HiResTicksToSeconds(row.busy)) : 0.0;
        if (period > 0.0 && pass >= period)
            out << "  <-- over-running: a pass takes " << duration(pass) << ", its period is "
                << duration(period);
        else if (period > 0.0 && row.load > closeToOverrunPercent)
            out << "  <-- above " << closeToOverrunPercent << "%: this scan thread is close to overrunning";
        out << '\n';
    }
    if (!idle.empty()) {
        std::sort(idle.begin(), idle.end());
        out << "(" << idle.size() << " more, each below " << idleCpuPercent << "% and processing no timed record:";
        for (size_t i = 0; i < idle.size(); ++i)
            out << (i ? ", " : " ") << idle[i];
        out << ")\n";
    }
}

void showRecords(LineStream &out, const Window &window, size_t nRecords)
{
    const std::vector<TimedRecordView> records = timedRecords();
    std::vector<RecordRow> rows;
    t_HiResTime total = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        RecordRow row = {records[i], Reading()};
        if (!window.read("record " + records[i].name, row.reading))
            continue;
        total += row.reading.cum;
        rows.push_back(row);
    }
    if (rows.empty()) {
        out << "No timed record (of " << records.size() << ") has been processed " << window.span("its reset")
            << ".";
        return;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RecordRow &a, const RecordRow &b) { return a.reading.cum > b.reading.cum; });
    const size_t shown = std::min(nRecords, rows.size());
    out << "Top " << shown << " of " << rows.size() << " processed records (" << records.size()
        << " timed) by self time " << window.span("their reset") << "; shares are of their total, "
        << duration(HiResTicksToSeconds(total)) << ":\n";
    out << " share |" << std::string(barWidth, ' ') << "|" << std::setw(11) << "self" << std::setw(10)
        << "count" << std::setw(11) << "average" << std::setw(13) << "maximum" << "  "
        << std::left << std::setw(10) << "type" << std::setw(12) << "SCAN" << "record" << std::right;
    const t_HiResTime first = rows[0].reading.cum;
    for (size_t i = 0; i < shown; ++i) {
        const RecordRow &row = rows[i];
        const double self = HiResTicksToSeconds(row.reading.cum);
        const size_t bar =
            first > 0 ? static_cast<size_t>(barWidth * static_cast<double>(row.reading.cum) / first + 0.5) : 0;
        out << '\n' << percent(total > 0 ? 100.0 * row.reading.cum / total : 0.0) << " |" << std::string(bar, '#')
            << std::string(barWidth - std::min(bar, barWidth), ' ') << "|" << std::setw(11) << duration(self)
            << std::setw(10) << row.reading.count << std::setw(11)
            << duration(self / static_cast<double>(row.reading.count)) << std::setw(13) << maximum(row.reading)
            << "  " << std::left << std::setw(10) << row.view.type << std::setw(12) << scanOf(row.view.name)
            << row.view.name << std::right;
    }
    if (shown < rows.size()) {
        t_HiResTime rest = 0;
        for (size_t i = shown; i < rows.size(); ++i)
            rest += rows[i].reading.cum;
        out << "\n(" << rows.size() - shown << " more: " << duration(HiResTicksToSeconds(rest)) << ")";
    }
}

// One row of the waits' or the intervals' part: average, maximum, count,
// then what the part adds, SCAN and the record.
void durationsRow(LineStream &out, const Reading &reading, const std::string &extra, const std::string &scan,
                  const std::string &record)
{
    out << '\n' << std::setw(11) << duration(HiResTicksToSeconds(reading.cum) / static_cast<double>(reading.count))
        << std::setw(13) << maximum(reading) << std::setw(10) << reading.count << std::setw(9) << extra << "  "
        << std::left << std::setw(12) << scan << record << std::right;
}

void durationsHeading(LineStream &out, const char *extra)
{
    out << "\n    average      maximum     count" << std::setw(9) << extra << "  " << std::left << std::setw(12)
        << "SCAN" << "record" << std::right;
}

// The records whose device waits longest, by average wait.
void showWaits(LineStream &out, const Window &window, size_t nRecords)
{
    const std::vector<TimedRecordView> records = timedRecords();
    std::vector<RecordRow> rows;
    for (size_t i = 0; i < records.size(); ++i) {
        RecordRow row = {records[i], Reading()};
        if (records[i].wait && window.read("wait " + records[i].name, row.reading))
            rows.push_back(row);
    }
    if (rows.empty()) {
        out << "\nNo timed record has completed asynchronously " << window.span("its reset") << ".";
        return;
    }
    const auto average = [](const Reading &r) { return static_cast<double>(r.cum) / static_cast<double>(r.count); };
    std::stable_sort(rows.begin(), rows.end(), [&average](const RecordRow &a, const RecordRow &b) {
        return average(a.reading) > average(b.reading);
    });
    const size_t shown = std::min(nRecords, rows.size());
    out << "\nTop " << shown << " of " << rows.size() << " records by device wait (timer \"wait NAME\": from the "
        << "end of the phase that started the I/O\nto the start of the phase that completed it) "
        << window.span("their reset") << ", longest average first:";
    durationsHeading(out, "");
    for (size_t i = 0; i < shown; ++i)
        durationsRow(out, rows[i].reading, "", scanOf(rows[i].view.name), rows[i].view.name);
}

// The records whose interval strays furthest from their SCAN: periodic
// ones whose maximum interval passed 1.5 periods, by how many periods,
// then Event and I/O Intr records by their maximum interval.
void showIntervals(LineStream &out, const Window &window, size_t nRecords)
{
    const double strayPeriods = 1.5;
    const std::vector<TimedRecordView> records = timedRecords();
    struct IntervalRow {
        RecordRow row;
        std::string scan;
        double periods;  // the maximum in periods; 0 for an Event or I/O Intr record
    };
    std::vector<IntervalRow> rows;
    for (size_t i = 0; i < records.size(); ++i) {
        IntervalRow interval = {{records[i], Reading()}, std::string(), 0.0};
        if (!window.read("interval " + records[i].name, interval.row.reading))
            continue;
        interval.scan = scanOf(records[i].name);
        const double period = scanPeriod(interval.scan);
        if (period > 0.0) {
            interval.periods = HiResTicksToSeconds(interval.row.reading.max) / period;
            if (interval.periods <= strayPeriods)
                continue;
        } else if (interval.scan != "Event" && interval.scan != "I/O Intr") {
            continue;
        }
        rows.push_back(interval);
    }
    if (rows.empty()) {
        out << "\nNo timed record's interval strayed from its SCAN " << window.span("its reset")
            << " (no periodic record's maximum interval above 1.5 periods, no Event or I/O Intr record).";
        return;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const IntervalRow &a, const IntervalRow &b) {
        if ((a.periods > 0.0) != (b.periods > 0.0))
            return a.periods > 0.0;
        return a.periods > 0.0 ? a.periods > b.periods : a.row.reading.max > b.row.reading.max;
    });
    const size_t shown = std::min(nRecords, rows.size());
    out << "\nTop " << shown << " of " << rows.size() << " records whose interval (timer \"interval NAME\": from "
        << "the start of one processing\nto the next's) strays furthest from their SCAN "
        << window.span("their reset") << ": periodic records whose maximum\ninterval is above 1.5 periods, most "
        << "periods first, then Event and I/O Intr records by their maximum:";
    durationsHeading(out, "periods");
    for (size_t i = 0; i < shown; ++i) {
        char periods[16] = "-";
        if (rows[i].periods > 0.0)
            std::snprintf(periods, sizeof periods, "%.2f", rows[i].periods);
        durationsRow(out, rows[i].row.reading, periods, rows[i].scan, rows[i].row.view.name);
    }
}

// The whole picture, written at once, so no other line comes between its
// lines.  With a window, the first copies are taken now and the second
// SECONDS later; the shell blocks meanwhile.
int report(int nRecords, double seconds)
{
    // Calibrated first, so that the copies are taken after it.
    HiResTicksPerSecond();
    tickwise::LineStream picture;
    if (seconds > 0.0) {
        const std::vector<ThreadCpu> cpuBefore = readThreadCpu();
        const Figures before;
        const t_HiResTime from = GetHiResTicks();
        epicsThreadSleep(seconds);
        const std::vector<ThreadCpu> cpuAfter = readThreadCpu();
        const Window window(before, HiResTicksToSeconds(GetHiResTicks() - from));
        showThreads(picture, window, &cpuBefore, cpuAfter);
        showRecords(picture, window, static_cast<size_t>(nRecords));
        showWaits(picture, window, static_cast<size_t>(nRecords));
        showIntervals(picture, window, static_cast<size_t>(nRecords));
    } else {
        const std::vector<ThreadCpu> cpu = readThreadCpu();
        const Window window;
        showThreads(picture, window, nullptr, cpu);
        showRecords(picture, window, static_cast<size_t>(nRecords));
        showWaits(picture, window, static_cast<size_t>(nRecords));
        showIntervals(picture, window, static_cast<size_t>(nRecords));
    }
    tickwise::writeOutLine(picture.str());
    return 0;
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
        return report(nRecords, 0.0);
    });
}

int ShowRecordProcessingOver(int nRecords, double seconds)
{
    using namespace tickwise::recordtiming;
    return tickwise::callGuarded("ShowRecordProcessing", -1, [nRecords, seconds] {
        if (nRecords <= 0) {
            tickwise::writeBadCount(reportCommand, reportArgument, std::to_string(nRecords).c_str());
            return -1;
        }
        if (!(seconds > 0.0 && seconds <= maxWindowSeconds)) {
            char given[32];
            std::snprintf(given, sizeof given, "%g", seconds);
            tickwise::writeErrLine(std::string(reportCommand) + ": " + windowArgument +
                                   " must be above 0 and at most 3600, not " + given);
            return -1;
        }
        return report(nRecords, seconds);
    });
}
