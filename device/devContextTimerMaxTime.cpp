// Device support "ContextTimer" for a stringin (INP "@maxtime NAME", the
// record of contextTimerMaxTime.db): when the longest duration of the
// timer NAME ended.  docs/table-and-profile.md describes what a user sees
// of it, beside the table's records: its lines begin
// "devContextTimerTable:", as theirs do.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include <cstdio>
#include <string>

#include <alarm.h>
#include <dbDefs.h>
#include <devSup.h>
#include <epicsTime.h>
#include <link.h>
#include <recGbl.h>
#include <stringinRecord.h>

#include "ContextTimerMax.h"
#include "DeviceLink.h"
#include "FailureLine.h"
#include "ShellIo.h"
#include "TimerIocInit.h"
#include "TimerLink.h"

#include <epicsExport.h>

namespace {

using tickwise::device::devSupFun;
using tickwise::device::FiveEntryDset;
using tickwise::device::contextTimer::MaxTimeLink;

const char *const operation = "devContextTimerTable";

long initStringin(stringinRecord *prec)
{
    return tickwise::callGuarded(operation, 0L, [&] {
        dbCommon *common = reinterpret_cast<dbCommon *>(prec);
        tickwise::device::recordsUseTimers() = true;
        MaxTimeLink *parsed = new MaxTimeLink;
        common->dpvt = parsed;
        const std::string problem = tickwise::device::contextTimer::parseMaxTimeLink(prec->inp, *parsed);
        if (!problem.empty()) {
            parsed->valid = false;
            tickwise::device::reportRecordProblem(operation, common, prec->inp, problem);
        }
        return 0L;
    });
}

// The moment of the maximum as its value and its time stamp, so that an
// archiver files the sample at that moment; "none since reset" with the
// time of the read while the timer has no maximum.
long readStringin(stringinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    MaxTimeLink *parsed = static_cast<MaxTimeLink *>(prec->dpvt);
    tickwise::device::guardedRecordIo(operation, common, READ_ALARM, "a read", parsed ? &parsed->failing : nullptr,
                                      [&] {
        MaxTimeLink *link = tickwise::device::linkOf<MaxTimeLink>(common);
        if (!link)
            return;
        ContextTimerStats stats;
        if (!ContextTimerMax::GetStatsByName(link->timerName, stats)) {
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

}  // namespace

// iocInit's work is that of the other "ContextTimer" supports: the clock
// is calibrated once, after the records' init_record.
static FiveEntryDset devStringinContextTimer = {5,
                                                nullptr,
                                                devSupFun(tickwise::device::contextTimer::initDeviceSupport),
                                                devSupFun(initStringin),
                                                nullptr,
                                                devSupFun(readStringin)};

extern "C" {
epicsExportAddress(dset, devStringinContextTimer);
}
