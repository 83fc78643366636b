// Device support "ContextTimer": the statistics of a named context timer as
// ai, longin, bi, waveform and lsi records, and its enable flag,
// distribution switch and reset as bo records.  This file holds each record
// type's entry table and its init, read and dbior functions; the units it
// includes do the rest: the link (TimerLink), the one reading per scan
// (TimerReading, TimerSnapshot), the switches (TimerSwitch), the template's
// texts (TemplateText) and iocInit's work (TimerIocInit).  The links, the
// items, the info tags and what a record does while its timer is missing
// are what a user relies on: docs/pvs-and-templates.md describes them (the
// distribution's records: docs/distributions.md).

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
