// Device support "ContextTimer": the statistics of a named context timer as
// records, and its enable flag and reset as output records.
//
//   ai / longin   INP "@ITEM NAME"   ITEM one of count cum max min avg rate
//                                    pcount pavg p50 p90 p99 p999
//                                    (longin: count, pcount)
//   waveform      INP "@hist NAME"   the count of every bucket of the
//                                    distribution, FTVL DOUBLE, NELM 248
//                 INP "@histlow NAME" the lower bound of every bucket,
//                                    seconds (0 for the bucket of durations
//                                    of 0 ticks or fewer)
//   bo            OUT "@enable NAME" 1 enables, 0 disables every record of NAME
//                 OUT "@reset NAME"  any write resets every record of NAME
//
// NAME is everything after the one blank that ends ITEM, so it may hold
// blanks.  A record looks its timer up by name at every read or write and
// keeps no pointer to it, so timers may appear and disappear at any time:
// while none of that name exists an input reads READ/INVALID (keeping its
// last value) and an output WRITE/INVALID.  Of several timers of one name
// the inputs read the first created; the outputs act on all of them.  A link
// that cannot be parsed is reported at iocInit and its record is LINK/INVALID
// from its first processing on.
//
// The percentiles (seconds) and the two waveforms need the timer's
// distribution: while it is off (EnableContextTimerDistribution at the
// shell switches it on) they read READ/INVALID, keeping their last values.
// A percentile of a distribution without durations reads 0.
//
// Reads take the registry's lock only, never a lock that a timed pass takes.
// The clock is calibrated once at iocInit (the device-support
// initialisation after the records), before any scan; the statistics divide
// by the rate in force and never calibrate.  The percentiles and histlow are
// converted by the distribution with HiResTicksToSeconds, so if that first
// calibration failed, one of their reads may retry it (at most once every
// 10 s, sleeping 1 s).

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include <climits>
#include <cstddef>
#include <string>

#include <alarm.h>
#include <dbAccess.h>
#include <dbDefs.h>
#include <devSup.h>
#include <link.h>
#include <recGbl.h>
#include <aiRecord.h>
#include <boRecord.h>
#include <longinRecord.h>
#include <menuFtype.h>
#include <waveformRecord.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "ShellIo.h"

#include <epicsExport.h>

namespace {

enum class Item {
    Count, Cum, Max, Min, Avg, Rate, PeriodCount, PeriodAvg,
    P50, P90, P99, P999,
    Hist, HistLow,
    Enable, Reset
};

struct ItemName {
    const char *text;
    Item item;
};

const ItemName inputItems[] = {
    {"count", Item::Count}, {"cum", Item::Cum},       {"max", Item::Max},
    {"min", Item::Min},     {"avg", Item::Avg},       {"rate", Item::Rate},
    {"pcount", Item::PeriodCount}, {"pavg", Item::PeriodAvg},
    {"p50", Item::P50},     {"p90", Item::P90},       {"p99", Item::P99},
    {"p999", Item::P999},
};
const ItemName integerItems[] = {{"count", Item::Count}, {"pcount", Item::PeriodCount}};
const ItemName waveformItems[] = {{"hist", Item::Hist}, {"histlow", Item::HistLow}};
const ItemName outputItems[] = {{"enable", Item::Enable}, {"reset", Item::Reset}};

struct ItemList {
    const ItemName *begin;
    const ItemName *end;
};

template <std::size_t N>
ItemList listOf(const ItemName (&items)[N])
{
    return ItemList{items, items + N};
}

// What one record reads or writes, parsed from its link at iocInit.
struct TimerLink {
    bool valid = false;
    Item item = Item::Count;
    std::string timerName;

    // The timer as this record last read it, for pcount and pavg.
    bool havePrevious = false;
    ContextTimerStats previous = ContextTimerStats();
};

// Set when a record of ours is initialised: only then is the clock
// calibrated at iocInit.
bool recordsUseTimers = false;

std::string joinItems(const ItemList &items)
{
    std::string names;
    for (const ItemName *entry = items.begin; entry != items.end; ++entry) {
        if (!names.empty())
            names += ", ";
        names += entry->text;
    }
    return names;
}

// Empty when the link is sound, otherwise what is wrong with it.
std::string parseLink(const DBLINK &link, const ItemList &items, TimerLink &parsed)
{
    if (link.type != INST_IO)
        return "the link is not of the form \"@ITEM NAME\"";
    const char *text = link.value.instio.string;
    const std::string linkText = text ? text : "";
    if (linkText.empty())
        return "the link is empty; expected \"@ITEM NAME\"";
    const std::string::size_type blank = linkText.find(' ');
    const std::string itemText = linkText.substr(0, blank);
    const ItemName *entry = items.begin;
    while (entry != items.end && itemText != entry->text)
        ++entry;
    if (entry == items.end)
        return "unknown item \"" + itemText + "\" (this record type takes " + joinItems(items) + ")";
    if (blank == std::string::npos || blank + 1 == linkText.size())
        return "no timer name after the item \"" + itemText + "\"";
    parsed.item = entry->item;
    parsed.timerName = linkText.substr(blank + 1);
    parsed.valid = true;
    return std::string();
}

// recordProblem: what is wrong with the record itself, or null.
long initRecord(dbCommon *prec, const DBLINK &link, const ItemList &items,
                const char *recordProblem = nullptr)
{
    recordsUseTimers = true;
    TimerLink *parsed = new TimerLink;
    prec->dpvt = parsed;
    std::string problem = parseLink(link, items, *parsed);
    if (problem.empty() && recordProblem) {
        problem = recordProblem;
        parsed->valid = false;
    }
    if (!problem.empty()) {
        std::string where = std::string("devContextTimer: record ") + prec->name;
        if (link.type == INST_IO)
            where += std::string(", link \"@") + (link.value.instio.string ? link.value.instio.string : "") + "\"";
        tickwise::writeErrLine(where + ": " + problem + "; the record stays INVALID");
    }
    return 0;
}

TimerLink *linkOf(dbCommon *prec)
{
    TimerLink *link = static_cast<TimerLink *>(prec->dpvt);
    if (!link || !link->valid) {
        recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
        return nullptr;
    }
    return link;
}

bool resetBetween(const ContextTimerStats &before, const ContextTimerStats &now)
{
    // A reset restarts the rate window at its own tick; the window's first
    // start (from 0, at the first duration) is no reset.
    return now.count < before.count ||
           (before.rateStartTime != 0 && now.rateStartTime != before.rateStartTime);
}

// A percentile item's fraction, or 0 for any other item.
double percentileOf(Item item)
{
    switch (item) {
    case Item::P50:
        return 0.5;
    case Item::P90:
        return 0.9;
    case Item::P99:
        return 0.99;
    case Item::P999:
        return 0.999;
    default:
        return 0.0;
    }
}

// The item's value, in seconds, hertz or durations; false when no timer of
// that name exists, or for a percentile when its distribution is off.
bool readItem(TimerLink &link, double &value)
{
    const double q = percentileOf(link.item);
    if (q > 0.0) {
        DurationDistribution distribution;
        if (!ContextTimerMax::GetDistributionByName(link.timerName, distribution))
            return false;
        DurationPercentile percentile;
        value = distribution.Percentile(q, percentile) ? percentile.seconds : 0.0;
        return true;
    }
    ContextTimerStats stats;
    if (!ContextTimerMax::GetStatsByName(link.timerName, stats)) {
        // A timer of this name that appears later starts a fresh period.
        link.havePrevious = false;
        return false;
    }
    const double ticksPerSecond = HiResTicksPerSecond();
    const bool empty = stats.count == 0;
    switch (link.item) {
    case Item::Count:
        value = static_cast<double>(stats.count);
        break;
    case Item::Cum:
        value = stats.cumDur / ticksPerSecond;
        break;
    case Item::Max:
        value = empty ? 0.0 : stats.maxDur / ticksPerSecond;
        break;
    case Item::Min:
        value = empty ? 0.0 : stats.minDur / ticksPerSecond;
        break;
    case Item::Avg:
        value = empty ? 0.0 : stats.cumDur / ticksPerSecond / static_cast<double>(stats.count);
        break;
    case Item::Rate: {
        const double seconds =
            stats.rateStartTime == 0 ? 0.0 : (stats.takenAt - stats.rateStartTime) / ticksPerSecond;
        value = seconds == 0.0 ? 0.0 : static_cast<double>(stats.count) / seconds;
        break;
    }
    case Item::PeriodCount:
    case Item::PeriodAvg: {
        const bool fresh = !link.havePrevious || resetBetween(link.previous, stats);
        const unsigned long long count = fresh ? stats.count : stats.count - link.previous.count;
        const t_HiResTime cum = fresh ? stats.cumDur : stats.cumDur - link.previous.cumDur;
        link.previous = stats;
        link.havePrevious = true;
        if (link.item == Item::PeriodCount)
            value = static_cast<double>(count);
        else
            value = count == 0 ? 0.0 : cum / ticksPerSecond / static_cast<double>(count);
        break;
    }
    default:
        return false;
    }
    return true;
}

// The item's value for an input record; false, with the record in alarm,
// when there is none to show.
bool readInput(dbCommon *prec, double &value)
{
    TimerLink *link = linkOf(prec);
    if (!link)
        return false;
    if (!readItem(*link, value)) {
        recGblSetSevr(prec, READ_ALARM, INVALID_ALARM);
        return false;
    }
    prec->udf = FALSE;
    return true;
}

template <typename Record>
long initInput(Record *prec, const ItemList &items)
{
    return tickwise::callGuarded("devContextTimer", 0L, [&] {
        return initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, items);
    });
}

long initAi(aiRecord *prec)
{
    return initInput(prec, listOf(inputItems));
}

long readAi(aiRecord *prec)
{
    tickwise::runGuarded("devContextTimer", [&] {
        double value = 0.0;
        if (readInput(reinterpret_cast<dbCommon *>(prec), value))
            prec->val = value;
    });
    return 2;  // VAL is set; no conversion from RVAL
}

long initLongin(longinRecord *prec)
{
    return initInput(prec, listOf(integerItems));
}

long readLongin(longinRecord *prec)
{
    tickwise::runGuarded("devContextTimer", [&] {
        double value = 0.0;
        if (!readInput(reinterpret_cast<dbCommon *>(prec), value))
            return;
        // Counts beyond a 32-bit VAL are shown as its largest value, in
        // alarm; an ai reads them exactly.
        if (value > INT_MAX) {
            prec->val = INT_MAX;
            recGblSetSevr(prec, HW_LIMIT_ALARM, INVALID_ALARM);
        } else {
            prec->val = static_cast<epicsInt32>(value);
        }
    });
    return 0;
}

long initWaveform(waveformRecord *prec)
{
    return tickwise::callGuarded("devContextTimer", 0L, [&] {
        return initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, listOf(waveformItems),
                          prec->ftvl == menuFtypeDOUBLE ? nullptr : "FTVL must be DOUBLE");
    });
}

long readWaveform(waveformRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    tickwise::runGuarded("devContextTimer", [&] {
        TimerLink *link = linkOf(common);
        if (!link)
            return;
        DurationDistribution distribution;
        if (!ContextTimerMax::GetDistributionByName(link->timerName, distribution)) {
            recGblSetSevr(common, READ_ALARM, INVALID_ALARM);
            return;
        }
        double *values = static_cast<double *>(prec->bptr);
        epicsUInt32 elements = DurationDistribution::BucketCount;
        if (elements > prec->nelm)
            elements = prec->nelm;
        for (epicsUInt32 i = 0; i < elements; ++i) {
            if (link->item == Item::Hist)
                values[i] = static_cast<double>(distribution.Count(i));
            else
                values[i] = i == 0 ? 0.0 : DurationDistribution::LowerSeconds(i);
        }
        prec->nord = elements;
        prec->udf = FALSE;
    });
    return 0;
}

long initBo(boRecord *prec)
{
    return tickwise::callGuarded("devContextTimer", 2L, [&] {
        initRecord(reinterpret_cast<dbCommon *>(prec), prec->out, listOf(outputItems));
        return 2L;  // VAL stays as loaded; nothing is written at iocInit
    });
}

long writeBo(boRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    tickwise::runGuarded("devContextTimer", [&] {
        TimerLink *link = linkOf(common);
        if (!link)
            return;
        const unsigned int reached = link->item == Item::Enable
                                         ? ContextTimerMax::SetEnabledByName(link->timerName, prec->val != 0)
                                         : ContextTimerMax::ResetByName(link->timerName);
        if (reached == 0)
            recGblSetSevr(common, WRITE_ALARM, INVALID_ALARM);
    });
    return 0;
}

// Called for pass 0 before the records are initialised and pass 1 after.
long initDeviceSupport(int pass)
{
    tickwise::runGuarded("devContextTimer", [&] {
        if (pass == 1 && recordsUseTimers)
            HiResTicksToSeconds(0);  // the one calibration, before the first scan
    });
    return 0;
}

// The classic device-support tables, whose layout every Base from 3.15 on
// reads the same way.
struct InputDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN read;
    DEVSUPFUN special_linconv;
};

// An output's table, and a waveform's, whose fifth entry reads.
struct FiveEntryDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN readOrWrite;
};

// Base calls each entry with the arguments its record type defines, so the
// table's generic type is only storage; the cast goes through void (*)(),
// the type that says so.
template <typename Function>
DEVSUPFUN devSupFun(Function function)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

static InputDset devAiContextTimer = {6,       nullptr, devSupFun(initDeviceSupport), devSupFun(initAi),
                                      nullptr, devSupFun(readAi), nullptr};
static InputDset devLonginContextTimer = {5,       nullptr, devSupFun(initDeviceSupport), devSupFun(initLongin),
                                          nullptr, devSupFun(readLongin), nullptr};
static FiveEntryDset devWaveformContextTimer = {5,       nullptr, devSupFun(initDeviceSupport),
                                               devSupFun(initWaveform), nullptr, devSupFun(readWaveform)};
static FiveEntryDset devBoContextTimer = {5,       nullptr, devSupFun(initDeviceSupport), devSupFun(initBo),
                                          nullptr, devSupFun(writeBo)};

extern "C" {
epicsExportAddress(dset, devAiContextTimer);
epicsExportAddress(dset, devLonginContextTimer);
epicsExportAddress(dset, devBoContextTimer);
epicsExportAddress(dset, devWaveformContextTimer);
}
