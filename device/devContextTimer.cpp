// Device support "ContextTimer": the statistics of a named context timer as
// records, its enable flag, distribution switch and reset as output records.
//
//   ai       INP "@ITEM NAME"  ITEM one of count cum max min avg rate load
//                              pcount pavg p50 p90 p99 p999 (load: the share
//                              of wall time the durations filled since the
//                              rate window began, percent)
//   longin   INP "@ITEM NAME"  count, pcount, or snapshot (the number of
//                              readings the record has taken), or alarm
//                              (below)
//   bi       INP "@ITEM NAME"  exists (0 or 1, never in alarm for a missing
//                              timer), enabled, distribution (the flags)
//   waveform INP "@hist NAME"  the count of every bucket of the
//                              distribution, FTVL DOUBLE, NELM 248
//            INP "@histlow NAME" the lower bound of every bucket, seconds
//                              (0 for the bucket of durations of 0 ticks
//                              or fewer)
//   lsi      INP "@name NAME"  the timer's name, whole
//   bo       OUT "@enable NAME" 1 enables, 0 disables every timer of NAME
//            OUT "@distribution NAME" 1 switches the distribution of every
//                              timer of NAME on, 0 off
//                              (a switch written with any other value,
//                              such as caput 2 or -1, is WRITE/INVALID
//                              and changes nothing)
//            OUT "@reset NAME"  any write resets every timer of NAME
//
// A switch (enable, distribution) given a value before iocInit, as
// autosave's restore in its pass 0 and a field(VAL, ...) in a database file
// give it (both clear UDF), applies that value once: at iocInit to every
// timer of NAME that exists then, otherwise at the first reading of a
// record of this support (such as the template's $(P)Snapshot) that finds
// a timer of NAME, before that reading, to every timer of NAME that exists
// then.  A timer of NAME created after that keeps its own flags.  A write
// of 0 or 1 to the switch before then takes the place of the value given.
// A switch given no value writes nothing until it is written, so what the
// code or the shell set stands; an enable switch given no value shows 1,
// the flag of a new timer.  A value other than 0 or 1 given before iocInit
// is reported and refused, the switch WRITE/INVALID.
//
// NAME is everything after the one blank that ends ITEM, so it may hold
// blanks.  A record looks its timer up by name at every read or write and
// keeps no pointer to it, so timers may appear and disappear at any time:
// while none of that name exists an input reads READ/INVALID (keeping its
// last value; exists reads 0) and an output WRITE/INVALID.  Of several
// timers of one name the inputs read the first created; the outputs act on
// all of them.  A link that cannot be used is reported at iocInit and its
// record is LINK/INVALID from its first processing on.  A read or write
// that fails (for lack of memory) puts its record in READ/INVALID or
// WRITE/INVALID and is reported, naming the record, once until the record
// works again.
//
// One reading per scan: a record with the info tag
//   info(tickwise:follows, "LEADER")
// takes no reading of its own but shows the last reading of the record
// LEADER (an input of this support that reads for itself), so the records
// that follow one leader show one reading; their link may then omit NAME
// ("@cum"), which comes from the leader.  The template chains them behind
// its leader by FLNK, in one lock set.  A record with TSE -2 takes the time
// stamp of the reading it shows.  At a reset of the timer an ai posts its
// new value whatever its deadband.  The info tag
//   info(tickwise:name, "$(NAME)")
// on a record gives the name it was loaded with, so that a link Base
// refused or cut short (a name too long for it) or a NAME macro not given
// is reported as such.
//
// The percentiles (seconds) and the two waveforms need the timer's
// distribution: while it is off they read READ/INVALID, keeping their last
// values.  A percentile of a distribution without durations reads 0.  The
// waveforms hold their NELM elements from iocInit on (zeros until the first
// reading), so no element is ever undefined.
//
// Reads take the registry's lock only, never a lock that a timed pass takes.
// The clock is calibrated once at iocInit (the device-support
// initialisation after the records), before any scan; the statistics divide
// by the rate in force and never calibrate.  The percentiles and histlow are
// converted by the distribution with HiResTicksToSeconds, so if that first
// calibration failed, one of their reads may retry it (at most once every
// 10 s, sleeping 1 s).
//
// dbior at level 1 lists every record of this support with its item, the
// timer's name and whether a timer of that name exists.
//
// A longin "@alarm" that follows a leader, processed after the leader's
// other followers in their chain (one lock set), shows the highest
// severity of the leader and those followers that take readings (VAL 0 to
// 3) and takes on that record's status and severity; the percentiles and
// histograms count only while the timer's distribution is on (off, their
// READ/INVALID says that nothing is kept, not that the timer is unwell).
// Followers of another lock set are left out: their alarm may be changing.
//
// The per-timer template hands its records texts through info tags:
//   info(tickwise:HIGH, "MACRO=VALUE"), info(tickwise:HIHI, ...)  on an ai:
//       the alarm limit; a blank VALUE sets none, one that is not a number
//       sets none and is reported, naming the record and MACRO
//   info(tickwise:desc, "TEXT")  the record's DESC becomes "TEXT: ROLE",
//       ROLE its DESC as loaded and TEXT the timer's name when blank;
//       TEXT cut to fit (reported once, by the leader, when given)
//   info(tickwise:prefix, "P")  on a leader: P is one of the prefixes that
//       a waveform "@prefixes" (FTVL CHAR) lists, blank-separated
// At the end of iocInit one line names the records that read a timer that
// does not exist yet (a note: timers are often created later), and on
// Base 7.0 releases before 7.0.8 with QSRV, one warning when records of
// this support define pvAccess groups (QSRV of R7.0.3.1 leaks at every
// group update; see docs/qsrv-groups-7.0.3.1.md).

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include <alarm.h>
#include <dbDefs.h>
#include <devSup.h>
#include <link.h>
#include <recGbl.h>
#include <aiRecord.h>
#include <biRecord.h>
#include <boRecord.h>
#include <longinRecord.h>
#include <lsiRecord.h>
#include <menuFtype.h>
#include <waveformRecord.h>

#include "ContextTimerMax.h"
#include "DeviceLink.h"
#include "ShellIo.h"
#include "TemplateText.h"
#include "TimerIocInit.h"
#include "TimerLink.h"
#include "TimerReading.h"
#include "TimerSnapshot.h"
#include "TimerSwitch.h"

#include <epicsExport.h>

namespace {

using tickwise::device::AiDset;
using tickwise::device::devSupFun;
using tickwise::device::FiveEntryDset;
using tickwise::device::Item;
using tickwise::device::TimerSnapshot;
using namespace tickwise::device::contextTimer;

// init_record of an input whose items are those of list.
template <typename Record, const RecordItems &items>
long initInput(Record *prec)
{
    return tickwise::callGuarded("devContextTimer", 0L, [&] {
        initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, items);
        return 0L;
    });
}

// The limit that an info tag (tickwise:HIGH, tickwise:HIHI) of the record
// hands over, put into field; a blank one leaves the field as loaded.
void applyLimit(dbCommon *prec, const char *tag, double &field)
{
    const std::string text = infoOf(prec, tag);
    if (text.empty())
        return;
    const tickwise::device::LimitMacro limit = tickwise::device::parseLimitMacro(text);
    using Kind = tickwise::device::LimitMacro::Kind;
    if (limit.kind == Kind::Number) {
        field = limit.value;
    } else if (limit.kind == Kind::Refused) {
        field = std::nan("");
        tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": " + limit.macro + "=\"" +
                               limit.given + "\" is " + limit.problem + "; no " + (tag + std::strlen("tickwise:")) +
                               " limit is set");
    } else if (limit.kind == Kind::Malformed) {
        tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": info(" + tag + ", \"" +
                               text + "\") is not of the form \"MACRO=VALUE\"; the limit stays as loaded");
    }
}

long initAi(aiRecord *prec)
{
    return tickwise::callGuarded("devContextTimer", 0L, [&] {
        dbCommon *common = reinterpret_cast<dbCommon *>(prec);
        initRecord(common, prec->inp, aiList);
        applyLimit(common, "tickwise:HIGH", prec->high);
        applyLimit(common, "tickwise:HIHI", prec->hihi);
        return 0L;
    });
}

long readAi(aiRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedIo(common, READ_ALARM, "a read", [&] {
        readValue(common, [&](double value, bool resetSeen) {
            prec->val = value;
            if (resetSeen) {
                // After a reset every figure posts its new value, however
                // small the change next to the deadband.
                prec->mlst = std::nan("");
                prec->alst = std::nan("");
            }
        });
    });
    return 2;  // VAL is set; no conversion from RVAL
}

long readLongin(longinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    const TimerLink *parsed = static_cast<const TimerLink *>(prec->dpvt);
    if (parsed && parsed->valid && parsed->item == Item::Alarm) {
        guardedIo(common, READ_ALARM, "a read", [&] {
            withReading(common, [&](const TimerSnapshot &snapshot, TimerLink &link) {
                showHighestAlarm(prec, snapshot, link);
            });
        });
        return 0;
    }
    guardedIo(common, READ_ALARM, "a read", [&] {
        readValue(common, [&](double value, bool) {
            // Counts beyond a 32-bit VAL are shown as its largest value, in
            // alarm; an ai reads them exactly.  The number of readings wraps.
            if (static_cast<const TimerLink *>(prec->dpvt)->item == Item::Snapshot) {
                prec->val = static_cast<epicsInt32>(static_cast<unsigned long>(value) & 0x7FFFFFFFul);
            } else if (value > INT_MAX) {
                prec->val = INT_MAX;
                recGblSetSevr(prec, HW_LIMIT_ALARM, INVALID_ALARM);
            } else {
                prec->val = static_cast<epicsInt32>(value);
            }
        });
    });
    return 0;
}

long readBi(biRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedIo(common, READ_ALARM, "a read", [&] {
        readValue(common, [&](double value, bool) { prec->val = value != 0.0 ? 1 : 0; });
    });
    return 2;  // VAL is set; no conversion from RVAL
}

// The number of elements the record shows.
epicsUInt32 elementsOf(const waveformRecord *prec)
{
    return prec->nelm < DurationDistribution::BucketCount ? prec->nelm
                                                          : static_cast<epicsUInt32>(DurationDistribution::BucketCount);
}

long initWaveform(waveformRecord *prec)
{
    return tickwise::callGuarded("devContextTimer", 0L, [&] {
        const bool isDouble = prec->ftvl == menuFtypeDOUBLE;
        const bool isChar = prec->ftvl == menuFtypeCHAR || prec->ftvl == menuFtypeUCHAR;
        const bool listsPrefixes = prec->inp.type == INST_IO && prec->inp.value.instio.string &&
                                   std::strncmp(prec->inp.value.instio.string, "prefixes", 8) == 0;
        const char *problem = listsPrefixes ? (isChar ? nullptr : "FTVL must be CHAR or UCHAR")
                                            : (isDouble ? nullptr : "FTVL must be DOUBLE");
        initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, waveformList, problem);
        if (isDouble && !listsPrefixes && prec->bptr) {
            // Zeros until the first reading, so that no element is undefined.
            double *values = static_cast<double *>(prec->bptr);
            for (epicsUInt32 i = 0; i < prec->nelm; ++i)
                values[i] = 0.0;
            prec->nord = elementsOf(prec);
        }
        return 0L;
    });
}

void readPrefixes(waveformRecord *prec)
{
    // The last element stays a terminating zero, for clients that read
    // the array as a string.
    const std::size_t capacity = prec->nelm > 0 ? prec->nelm - 1 : 0;
    const std::string shown = prefixesFitting(capacity);
    if (shown.size() < prefixList().size())
        recGblSetSevr(reinterpret_cast<dbCommon *>(prec), HW_LIMIT_ALARM, INVALID_ALARM);
    char *values = static_cast<char *>(prec->bptr);
    std::memcpy(values, shown.data(), shown.size());
    values[shown.size()] = '\0';
    prec->nord = static_cast<epicsUInt32>(shown.size() + 1);
    prec->udf = FALSE;
}

long readWaveform(waveformRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    const TimerLink *parsed = static_cast<const TimerLink *>(prec->dpvt);
    if (parsed && parsed->valid && parsed->item == Item::Prefixes) {
        guardedIo(common, READ_ALARM, "a read", [&] {
            if (linkOf(common) && prec->bptr && prec->nelm > 0)
                readPrefixes(prec);
        });
        return 0;
    }
    guardedIo(common, READ_ALARM, "a read", [&] {
        withReading(common, [&](const TimerSnapshot &snapshot, TimerLink &link) {
            if (!snapshot.exists || !snapshot.distributionOn) {
                recGblSetSevr(common, READ_ALARM, INVALID_ALARM);
                return;
            }
            double *values = static_cast<double *>(prec->bptr);
            const epicsUInt32 elements = elementsOf(prec);
            for (epicsUInt32 i = 0; i < elements; ++i) {
                if (link.item == Item::Hist)
                    values[i] = static_cast<double>(snapshot.distribution.Count(i));
                else
                    values[i] = i == 0 ? 0.0 : DurationDistribution::LowerSeconds(i);
            }
            prec->nord = elements;
            prec->udf = FALSE;
        });
    });
    return 0;
}

long readLsi(lsiRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedIo(common, READ_ALARM, "a read", [&] {
        TimerLink *link = linkOf(common);
        if (!link || !prec->val || prec->sizv == 0)
            return;
        const std::string &name = link->timerName;
        std::size_t length = name.size();
        if (length > prec->sizv - 1u) {
            length = prec->sizv - 1u;
            recGblSetSevr(common, HW_LIMIT_ALARM, INVALID_ALARM);
        }
        std::memcpy(prec->val, name.data(), length);
        prec->val[length] = '\0';
        prec->len = static_cast<epicsUInt32>(length + 1);
        prec->udf = FALSE;
    });
    return 0;
}

// dbior: at level 1 and above, every record of one record type.
long reportRecords(const RecordItems &items, int level)
{
    tickwise::runGuarded("devContextTimer", [&] {
        unsigned int count = 0;
        for (const TimerLink *link : allLinks())
            count += link->items == &items ? 1 : 0;
        if (count == 0)
            return;
        tickwise::writeOutLine(std::string("    ") + items.recordType + ": " + std::to_string(count) +
                               (count == 1 ? " record" : " records"));
        if (level < 1)
            return;
        for (const TimerLink *link : allLinks()) {
            if (link->items != &items)
                continue;
            std::string line = std::string("        ") + link->record->name + "  ";
            if (!link->valid) {
                line += "unusable link (reported at iocInit)";
            } else {
                ContextTimerStats stats;
                const bool exists = ContextTimerMax::GetStatsByName(link->timerName, stats);
                line += std::string(link->itemText) + "  \"" + link->timerName + "\"  " +
                        (exists ? "timer exists" : "no timer of that name");
                if (link->leader)
                    line += "  (follows " + std::string(link->leader->record->name) + ")";
                line += givenWaitingNote(*link);
            }
            tickwise::writeOutLine(line);
        }
    });
    return 0;
}

long reportAi(int level) { return reportRecords(aiList, level); }
long reportLongin(int level) { return reportRecords(longinList, level); }
long reportBi(int level) { return reportRecords(biList, level); }
long reportWaveform(int level) { return reportRecords(waveformList, level); }
long reportLsi(int level) { return reportRecords(lsiList, level); }
long reportBo(int level) { return reportRecords(boList, level); }

template <typename Init, typename Io>
FiveEntryDset fiveEntries(long (*report)(int), Init init, Io io)
{
    return FiveEntryDset{5, devSupFun(report), devSupFun(initDeviceSupport), devSupFun(init), nullptr,
                         devSupFun(io)};
}

}  // namespace

static AiDset devAiContextTimer = {6,       devSupFun(reportAi), devSupFun(initDeviceSupport), devSupFun(initAi),
                                      nullptr, devSupFun(readAi),   nullptr};
static FiveEntryDset devLonginContextTimer = fiveEntries(reportLongin, initInput<longinRecord, longinList>, readLongin);
static FiveEntryDset devBiContextTimer = fiveEntries(reportBi, initInput<biRecord, biList>, readBi);
static FiveEntryDset devWaveformContextTimer = fiveEntries(reportWaveform, initWaveform, readWaveform);
static FiveEntryDset devLsiContextTimer = fiveEntries(reportLsi, initInput<lsiRecord, lsiList>, readLsi);
static FiveEntryDset devBoContextTimer = fiveEntries(reportBo, initBo, writeBo);

extern "C" {
epicsExportAddress(dset, devAiContextTimer);
epicsExportAddress(dset, devLonginContextTimer);
epicsExportAddress(dset, devBiContextTimer);
epicsExportAddress(dset, devBoContextTimer);
epicsExportAddress(dset, devWaveformContextTimer);
epicsExportAddress(dset, devLsiContextTimer);
}
