// Device support "ContextTimerTable": every context timer of the IOC in one
// table, a row per timer ordered by cumulative time (the largest first), a
// column per record; and "ContextTimer" for a stringin, the moment of a
// timer's maximum.
//
//   longin    INP "@rows ROWS KEY"  takes the table's snapshot when it
//                                   processes; its value is the number of
//                                   rows in use (at most ROWS, 1 to
//                                   MaxRows); its forward links then
//                                   process the columns
//             INP "@timers KEY"     the number of timers in the snapshot
//   waveform  INP "@COLUMN KEY"     COLUMN one of name, kind (FTVL STRING),
//                                   count, cum, share, avg, max, min, rate,
//                                   p99, load (FTVL DOUBLE), labels (FTVL STRING: the
//                                   column names, for an NTTable; its NELM
//                                   is set to their number at iocInit)
//   stringin  INP "@maxtime NAME"   DTYP "ContextTimer": when the longest
//                                   duration of the timer NAME ended
//
// KEY names the table (the template passes its prefix P), so several
// tables may be loaded.  A snapshot is one GetAllRows: each timer copied
// at one moment under the registry's lock, a slice of timers at a time,
// sorted after the lock is released; the columns show the snapshot the
// rows record took last, all with its time stamp (TSE -2), so a scan's
// columns always belong together and nothing points at a timer after the
// scan.  Seconds are divided by the rate in force (the clock is calibrated
// at iocInit), so a scan never calibrates.
//
// A name longer than a CA string (MAX_STRING_SIZE - 1 = 39 characters) is
// shown as its first 18 and last 18 characters around "...", so that it
// cannot be taken for a shorter name.  kind is the timer's kind by its name
// (code, record or thread: ContextTimerMax::KindOf), and share its
// percentage of the cumulative time of all timers of its kind in the
// snapshot, shown or not: a thread's timer holds the time of the records it
// processed, so a share across kinds would count that time twice.  A
// timer without durations shows 0 as avg, max and min; p99 is NaN while
// the timer's distribution is off.
//
// Bad links and a ROWS that is not a whole number from 1 to MaxRows
// (leading zeros and blanks around it are fine) are reported at iocInit
// with the record's name; such a record stays
// LINK/INVALID.  A waveform whose NELM is beyond MaxRows is cut to 1
// element before Base allocates it, and reported.  A read that fails (for
// lack of memory) puts its record in READ/INVALID and is reported, naming
// the record, once until a read of it succeeds.
#define USE_TYPED_RSET

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <alarm.h>
#include <dbAccess.h>
#include <dbDefs.h>
#include <dbStaticLib.h>
#include <devSup.h>
#include <epicsTime.h>
#include <link.h>
#include <recGbl.h>
#include <longinRecord.h>
#include <menuFtype.h>
#include <stringinRecord.h>
#include <waveformRecord.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "DeviceLink.h"
#include "FailureLine.h"
#include "TableRowsLink.h"
#include "ShellIo.h"

#include <epicsExport.h>

namespace {

const char *const operation = "devContextTimerTable";
const unsigned long MaxRows = 100000;

enum class Column { Name, Kind, Count, Cum, Share, Avg, Max, Min, Rate, P99, Load, Labels, Rows, Timers, MaxTime };

typedef tickwise::device::ItemName<Column> ColumnName;
using tickwise::device::devSupFun;
using tickwise::device::FiveEntryDset;
using tickwise::device::listOf;
typedef tickwise::device::ItemList<Column> ItemList;

// The table's columns, in the order of the NTTable's labels: the string
// columns first, then the double ones.  The labels, their number (the
// Labels waveform's NELM) and the items a double waveform takes all come
// from this one list.
const ColumnName tableColumns[] = {
    {"name", Column::Name}, {"kind", Column::Kind}, {"count", Column::Count}, {"cum", Column::Cum},
    {"share", Column::Share}, {"avg", Column::Avg}, {"max", Column::Max},   {"min", Column::Min},
    {"rate", Column::Rate}, {"p99", Column::P99},   {"load", Column::Load},
};
const size_t labelCount = sizeof tableColumns / sizeof tableColumns[0];
const size_t stringColumnCount = 2;
const size_t doubleColumnCount = labelCount - stringColumnCount;
const ItemList doubleColumns = {tableColumns + stringColumnCount, tableColumns + labelCount};
const ColumnName stringColumns[] = {{"name", Column::Name}, {"kind", Column::Kind}, {"labels", Column::Labels}};
const ColumnName longinItems[] = {{"rows", Column::Rows}, {"timers", Column::Timers}};
const ColumnName stringinItems[] = {{"maxtime", Column::MaxTime}};

// One timer's row as the columns show it.
struct RowValues {
    std::string name;                  // shortened to a CA string
    const char *kind;                  // ContextTimerMax::KindName
    double values[doubleColumnCount];  // in the order of doubleColumns
};

// The last snapshot of one table, shared by its records.
struct Table {
    std::mutex lock;
    bool haveSnapshot = false;
    std::vector<RowValues> rows;  // the rows in use
    unsigned long timers = 0;     // all timers in the snapshot
    epicsTimeStamp time = epicsTimeStamp();
};

std::mutex tablesLock;
std::map<std::string, std::shared_ptr<Table>> tables;

std::shared_ptr<Table> tableOf(const std::string &key)
{
    std::lock_guard<std::mutex> guard(tablesLock);
    std::shared_ptr<Table> &table = tables[key];
    if (!table)
        table = std::make_shared<Table>();
    return table;
}

// The keys of the tables that have a rows record, and the records of ours
// whose NELM was cut at iocInit; both written only during iocInit.
std::set<std::string> keysWithRows;
std::set<std::string> cutRecords;
bool recordsUseTimers = false;

struct RecordLink {
    bool valid = false;
    Column column = Column::Count;
    size_t doubleIndex = 0;     // for a double column
    unsigned long rowLimit = 0;  // for the rows record
    bool failing = false;        // a failed read was reported and has not cleared
    std::string key;             // the table's key, or the timer's name
    std::shared_ptr<Table> table;
};

// Empty when the link is sound, otherwise what is wrong with it.
std::string parseLink(const DBLINK &link, const ItemList &items, RecordLink &parsed)
{
    const ColumnName *entry = nullptr;
    std::string rest;
    const std::string problem = tickwise::device::splitLink(link, items, "KEY", entry, rest);
    if (!problem.empty())
        return problem;
    const std::string itemText = entry->text;
    if (entry->item == Column::Rows) {
        std::string key;
        const std::string rowsProblem = tickwise::device::readRowsLink(rest, MaxRows, parsed.rowLimit, key);
        if (!rowsProblem.empty())
            return rowsProblem;
        rest = key;
    }
    if (rest.empty())
        return std::string("no ") + (entry->item == Column::MaxTime ? "timer name" : "table key") +
               " after the item \"" + itemText + "\"";
    parsed.column = entry->item;
    parsed.doubleIndex = static_cast<size_t>(entry - items.begin);
    parsed.key = rest;
    parsed.valid = true;
    return std::string();
}

void reportProblem(dbCommon *prec, const DBLINK &link, const std::string &problem)
{
    tickwise::device::reportRecordProblem(operation, prec, link, problem);
}

long initRecord(dbCommon *prec, const DBLINK &link, const ItemList &items)
{
    recordsUseTimers = true;
    RecordLink *parsed = new RecordLink;
    prec->dpvt = parsed;
    const std::string problem = parseLink(link, items, *parsed);
    if (!problem.empty()) {
        parsed->valid = false;
        reportProblem(prec, link, problem);
        return 0;
    }
    if (parsed->column != Column::MaxTime)
        parsed->table = tableOf(parsed->key);
    if (parsed->column == Column::Rows && !keysWithRows.insert(parsed->key).second) {
        parsed->valid = false;
        reportProblem(prec, link, "the table \"" + parsed->key + "\" has another rows record");
    }
    return 0;
}

// Runs a read of the record: whatever it throws (a lack of memory) puts
// the record in READ/INVALID and is reported, naming the record, once
// until a read succeeds, in a line that needs no allocation.
template <typename Read>
void guardedRead(dbCommon *prec, Read read) noexcept
{
    RecordLink *link = static_cast<RecordLink *>(prec->dpvt);
    tickwise::device::guardedRecordIo(operation, prec, READ_ALARM, "a read", link ? &link->failing : nullptr,
                                      read);
}

RecordLink *linkOf(dbCommon *prec)
{
    RecordLink *link = static_cast<RecordLink *>(prec->dpvt);
    if (!link || !link->valid) {
        recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
        return nullptr;
    }
    return link;
}

// A name as a CA string shows it: whole up to 39 characters, else its ends
// around "...".
std::string caName(const std::string &name)
{
    const size_t room = MAX_STRING_SIZE - 1;
    if (name.size() <= room)
        return name;
    const size_t end = (room - 3) / 2;
    return name.substr(0, end) + "..." + name.substr(name.size() - end);
}

// totals: the cumulative time of each kind, seconds.
void fillRow(const ContextTimerRow &row, const double *totals, double ticksPerSecond, RowValues &values)
{
    const unsigned int kind = ContextTimerMax::KindOf(row.name);
    const double total = totals[kind];
    const ContextTimerStats &s = row.stats;
    const bool empty = s.count == 0;
    const double cum = s.cumDur / ticksPerSecond;
    const double window = s.rateStartTime == 0 ? 0.0 : (s.takenAt - s.rateStartTime) / ticksPerSecond;
    values.name = caName(row.name);
    values.kind = ContextTimerMax::KindName(kind);
    values.values[0] = static_cast<double>(s.count);
    values.values[1] = cum;
    values.values[2] = total > 0.0 ? 100.0 * cum / total : 0.0;
    values.values[3] = empty ? 0.0 : cum / static_cast<double>(s.count);
    values.values[4] = empty ? 0.0 : s.maxDur / ticksPerSecond;
    values.values[5] = empty ? 0.0 : s.minDur / ticksPerSecond;
    values.values[6] = window == 0.0 ? 0.0 : static_cast<double>(s.count) / window;
    values.values[7] = row.p99Seconds;
    // The share of wall time the durations filled, percent.
    values.values[8] = window == 0.0 ? 0.0 : 100.0 * cum / window;
}

// The rows record: a new snapshot for its table.
void takeSnapshot(RecordLink &link, longinRecord *prec)
{
    std::vector<ContextTimerRow> rows;
    ContextTimerMax::GetAllRows(rows);
    const double ticksPerSecond = HiResTicksPerSecond();
    // A thread's timer holds the time of the records it processed: each
    // share is of its kind's total.
    double totals[ContextTimerMax::KindCount] = {};
    for (size_t i = 0; i < rows.size(); ++i)
        totals[ContextTimerMax::KindOf(rows[i].name)] += rows[i].stats.cumDur / ticksPerSecond;
    const size_t inUse = rows.size() < link.rowLimit ? rows.size() : link.rowLimit;
    std::vector<RowValues> values(inUse);
    for (size_t i = 0; i < inUse; ++i)
        fillRow(rows[i], totals, ticksPerSecond, values[i]);
    epicsTimeStamp now;
    epicsTimeGetCurrent(&now);
    {
        std::lock_guard<std::mutex> guard(link.table->lock);
        link.table->rows.swap(values);
        link.table->timers = static_cast<unsigned long>(rows.size());
        link.table->time = now;
        link.table->haveSnapshot = true;
    }
    prec->val = static_cast<epicsInt32>(inUse);
    prec->time = now;
    prec->udf = FALSE;
}

long initLongin(longinRecord *prec)
{
    return tickwise::callGuarded(operation, 0L, [&] {
        return initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, listOf(longinItems));
    });
}

long readLongin(longinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedRead(common, [&] {
        RecordLink *link = linkOf(common);
        if (!link)
            return;
        if (link->column == Column::Rows) {
            takeSnapshot(*link, prec);
            return;
        }
        std::lock_guard<std::mutex> guard(link->table->lock);
        if (!link->table->haveSnapshot) {
            recGblSetSevr(common, READ_ALARM, INVALID_ALARM);
            return;
        }
        prec->val = static_cast<epicsInt32>(link->table->timers);
        prec->time = link->table->time;
        prec->udf = FALSE;
    });
    return 0;
}

void writeLabels(waveformRecord *prec)
{
    char *strings = static_cast<char *>(prec->bptr);
    for (size_t i = 0; i < labelCount; ++i)
        std::snprintf(strings + i * MAX_STRING_SIZE, MAX_STRING_SIZE, "%s", tableColumns[i].text);
    prec->nord = static_cast<epicsUInt32>(labelCount);
    prec->udf = FALSE;
}

long initWaveform(waveformRecord *prec)
{
    return tickwise::callGuarded(operation, 0L, [&] {
        dbCommon *common = reinterpret_cast<dbCommon *>(prec);
        // The item decides the list; a link naming a column of the other
        // type gets the message of its FTVL.
        const bool isString = prec->ftvl == menuFtypeSTRING;
        const long result = initRecord(common, prec->inp,
                                       isString ? listOf(stringColumns) : doubleColumns);
        RecordLink *link = static_cast<RecordLink *>(prec->dpvt);
        if (cutRecords.count(prec->name))
            link->valid = false;  // reported before, by table
        if (!isString && prec->ftvl != menuFtypeDOUBLE && link->valid) {
            link->valid = false;
            reportProblem(common, prec->inp, "FTVL must be DOUBLE (or STRING for name, kind and labels)");
        }
        if (link->valid && link->column == Column::Labels)
            writeLabels(prec);  // NELM is labelCount, set before Base allocated it
        return result;
    });
}

long readWaveform(waveformRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedRead(common, [&] {
        RecordLink *link = linkOf(common);
        if (!link)
            return;
        std::lock_guard<std::mutex> guard(link->table->lock);
        if (link->column != Column::Labels && !link->table->haveSnapshot) {
            recGblSetSevr(common, READ_ALARM, INVALID_ALARM);
            return;
        }
        prec->time = link->table->time;
        if (link->column == Column::Labels) {
            writeLabels(prec);  // again, in case a client wrote them
            return;
        }
        // Base pads what a client reads beyond NORD with zeros.
        const std::vector<RowValues> &rows = link->table->rows;
        const size_t count = rows.size() < prec->nelm ? rows.size() : prec->nelm;
        if (link->column == Column::Name || link->column == Column::Kind) {
            char *strings = static_cast<char *>(prec->bptr);
            for (size_t i = 0; i < count; ++i)
                std::snprintf(strings + i * MAX_STRING_SIZE, MAX_STRING_SIZE, "%s",
                              link->column == Column::Name ? rows[i].name.c_str() : rows[i].kind);
        } else {
            double *values = static_cast<double *>(prec->bptr);
            for (size_t i = 0; i < count; ++i)
                values[i] = rows[i].values[link->doubleIndex];
        }
        prec->nord = static_cast<epicsUInt32>(count);
        prec->udf = FALSE;
    });
    return 0;
}

long initStringin(stringinRecord *prec)
{
    return tickwise::callGuarded(operation, 0L, [&] {
        return initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, listOf(stringinItems));
    });
}

// The moment of the maximum as its value and its time stamp, so that an
// archiver files the sample at that moment; "none since reset" with the
// time of the read while the timer has no maximum.
long readStringin(stringinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedRead(common, [&] {
        RecordLink *link = linkOf(common);
        if (!link)
            return;
        ContextTimerStats stats;
        if (!ContextTimerMax::GetStatsByName(link->key, stats)) {
            recGblSetSevr(common, READ_ALARM, INVALID_ALARM);
            return;
        }
        epicsTime when;
        if (stats.count > 0 && stats.maxDur > 0 && ContextTimerMax::TickToEpicsTime(stats.maxTime, when)) {
            const epicsTimeStamp stamp = when;
            prec->time = stamp;
            char text[MAX_STRING_SIZE];
            epicsTimeToStrftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.%06f", &stamp);
            std::snprintf(prec->val, sizeof prec->val, "%s", text);
        } else {
            epicsTimeGetCurrent(&prec->time);
            std::snprintf(prec->val, sizeof prec->val, "%s", "none since reset");
        }
        prec->udf = FALSE;
    });
    return 0;
}

// Whether a waveform's link, still the text it was loaded with, names the
// labels: "@labels KEY", its item up to the first blank as splitLink reads
// it.
bool isLabelsLink(const std::string &link)
{
    return link.compare(0, link.find(' '), "@labels") == 0;
}

// Before any record is initialised: the labels waveform of a table (FTVL
// STRING) gets a NELM of the number of columns, whatever its database gave,
// so that the labels always fit the columns; a waveform of ours whose NELM
// Base could not allocate (ROWS beyond MaxRows, or -1 read as 4294967295)
// is cut to 1 element, with one line per table (its rows record reports
// the ROWS with its own name).
void sizeWaveforms()
{
    if (!pdbbase)
        return;
    struct Cut {
        std::string first;
        unsigned long records;
        epicsUInt32 nelm;
    };
    std::map<std::string, Cut> cuts;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    if (dbFindRecordType(&entry, "waveform") == 0) {
        for (long status = dbFirstRecord(&entry); status == 0; status = dbNextRecord(&entry)) {
            if (dbIsAlias(&entry) || dbFindField(&entry, "DTYP") != 0)
                continue;
            const char *dtyp = dbGetString(&entry);
            if (!dtyp || std::strcmp(dtyp, "ContextTimerTable") != 0)
                continue;
            waveformRecord *prec = static_cast<waveformRecord *>(entry.precnode->precord);
            // The link is still text here, as loaded ("@ITEM KEY").
            const char *text = dbFindField(&entry, "INP") == 0 ? dbGetString(&entry) : nullptr;
            const std::string link = text ? text : "";
            if (prec->ftvl == menuFtypeSTRING && isLabelsLink(link)) {
                prec->nelm = static_cast<epicsUInt32>(labelCount);
                continue;
            }
            if (prec->nelm <= MaxRows)
                continue;
            const std::string::size_type blank = link.find(' ');
            const std::string key = blank == std::string::npos ? std::string() : link.substr(blank + 1);
            Cut &cut = cuts[key];
            if (cut.records++ == 0) {
                cut.first = prec->name;
                cut.nelm = prec->nelm;
            }
            prec->nelm = 1;
            cutRecords.insert(prec->name);
        }
    }
    dbFinishEntry(&entry);
    for (std::map<std::string, Cut>::const_iterator it = cuts.begin(); it != cuts.end(); ++it)
        tickwise::writeErrLine(std::string(operation) + ": record " + it->second.first + " and " +
                               std::to_string(it->second.records - 1) + " more of the table \"" +
                               it->first + "\": NELM (the template's ROWS) of " +
                               std::to_string(it->second.nelm) + " is more than " +
                               std::to_string(MaxRows) + "; cut to 1, they stay INVALID");
}

// Called for pass 0 before the records are initialised and pass 1 after.
long initDeviceSupport(int pass)
{
    tickwise::runGuarded(operation, [&] {
        static bool sized = false;
        if (pass == 0 && !sized) {
            sized = true;
            sizeWaveforms();
        }
        if (pass == 1 && recordsUseTimers)
            HiResTicksToSeconds(0);  // the one calibration, before the first scan
    });
    return 0;
}

}  // namespace

static FiveEntryDset devLonginContextTimerTable = {5, nullptr, devSupFun(initDeviceSupport),
                                               devSupFun(initLongin), nullptr, devSupFun(readLongin)};
static FiveEntryDset devWaveformContextTimerTable = {5, nullptr, devSupFun(initDeviceSupport),
                                                 devSupFun(initWaveform), nullptr, devSupFun(readWaveform)};
static FiveEntryDset devStringinContextTimer = {5, nullptr, devSupFun(initDeviceSupport),
                                            devSupFun(initStringin), nullptr, devSupFun(readStringin)};

extern "C" {
epicsExportAddress(dset, devLonginContextTimerTable);
epicsExportAddress(dset, devWaveformContextTimerTable);
epicsExportAddress(dset, devStringinContextTimer);
}
