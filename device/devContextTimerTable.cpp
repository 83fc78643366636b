// Device support "ContextTimerTable": every context timer of the IOC in one
// table, a row per timer ordered by cumulative time (the largest first), a
// column per record.  This file holds the longin's and the waveform's entry
// tables and their init and read functions; the units it includes do the
// rest: the links, the tables by key and the waveforms' sizes (TableLink),
// the table's copy of the registry (TableSnapshot) and the text of the rows
// link (TableRowsLink).  The links, the columns and what a record does
// with a bad link are what a user relies on: docs/table-and-profile.md
// describes them.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <alarm.h>
#include <dbDefs.h>
#include <devSup.h>
#include <epicsTime.h>
#include <link.h>
#include <recGbl.h>
#include <longinRecord.h>
#include <menuFtype.h>
#include <waveformRecord.h>

#include "DeviceLink.h"
#include "HiResTime.h"
#include "ShellIo.h"
#include "TableLink.h"
#include "TableSnapshot.h"

#include <epicsExport.h>

namespace {

using tickwise::device::devSupFun;
using tickwise::device::FiveEntryDset;
using tickwise::device::linkOf;
using namespace tickwise::device::table;

static_assert(caStringRoom == MAX_STRING_SIZE - 1, "a name of the table fits a CA string");

long initLongin(longinRecord *prec)
{
    return tickwise::callGuarded(operation, 0L, [&] {
        initRecord(reinterpret_cast<dbCommon *>(prec), prec->inp, longinItems);
        return 0L;
    });
}

// The rows record takes a new snapshot for its table, whose columns its
// forward links then process; the timers record shows the snapshot's
// number of timers.
long readLongin(longinRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedRead(common, [&] {
        RecordLink *link = linkOf<RecordLink>(common);
        if (!link)
            return;
        if (link->column == Column::Rows) {
            epicsTimeStamp now;
            const std::size_t inUse = takeTableSnapshot(*link->table, link->rowLimit, now);
            prec->val = static_cast<epicsInt32>(inUse);
            prec->time = now;
            prec->udf = FALSE;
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
    for (std::size_t i = 0; i < labelCount; ++i)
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
        RecordLink *link = initRecord(common, prec->inp, isString ? stringColumns : doubleColumns);
        if (wasCut(prec->name))
            link->valid = false;  // reported before, by table
        if (!isString && prec->ftvl != menuFtypeDOUBLE && link->valid) {
            link->valid = false;
            tickwise::device::reportRecordProblem(operation, common, prec->inp,
                                                  "FTVL must be DOUBLE (or STRING for name, kind and labels)");
        }
        if (link->valid && link->column == Column::Labels)
            writeLabels(prec);  // NELM is labelCount, set before Base allocated it
        return 0L;
    });
}

long readWaveform(waveformRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedRead(common, [&] {
        RecordLink *link = linkOf<RecordLink>(common);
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
        const std::size_t count = rows.size() < prec->nelm ? rows.size() : prec->nelm;
        if (link->column == Column::Name || link->column == Column::Kind) {
            char *strings = static_cast<char *>(prec->bptr);
            for (std::size_t i = 0; i < count; ++i)
                std::snprintf(strings + i * MAX_STRING_SIZE, MAX_STRING_SIZE, "%s",
                              link->column == Column::Name ? rows[i].name.c_str() : rows[i].kind);
        } else {
            double *values = static_cast<double *>(prec->bptr);
            for (std::size_t i = 0; i < count; ++i)
                values[i] = rows[i].values[link->doubleIndex];
        }
        prec->nord = static_cast<epicsUInt32>(count);
        prec->udf = FALSE;
    });
    return 0;
}

// Called for pass 0 before the records are initialised and pass 1 after,
// once for each table of this support.
long initDeviceSupport(int pass)
{
    tickwise::runGuarded(operation, [&] {
        if (pass == 0)
            sizeWaveforms();
        if (pass == 1 && tickwise::device::recordsUseTimers())
            HiResTicksToSeconds(0);  // the one calibration, before the first scan
    });
    return 0;
}

}  // namespace

static FiveEntryDset devLonginContextTimerTable = {5, nullptr, devSupFun(initDeviceSupport),
                                                   devSupFun(initLongin), nullptr, devSupFun(readLongin)};
static FiveEntryDset devWaveformContextTimerTable = {5, nullptr, devSupFun(initDeviceSupport),
                                                     devSupFun(initWaveform), nullptr, devSupFun(readWaveform)};

extern "C" {
epicsExportAddress(dset, devLonginContextTimerTable);
epicsExportAddress(dset, devWaveformContextTimerTable);
}
