// The links of the device support "ContextTimerTable": parsed and checked
// at iocInit, tied to the table of their key, and the waveforms sized
// before Base allocates them.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include "TableLink.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <dbAccess.h>
#include <dbStaticLib.h>
#include <menuFtype.h>
#include <waveformRecord.h>

#include "ShellIo.h"
#include "TableRowsLink.h"

namespace tickwise {
namespace device {
namespace table {

const char *const operation = "devContextTimerTable";

const ColumnName tableColumns[] = {
    {"name", Column::Name}, {"kind", Column::Kind}, {"count", Column::Count}, {"cum", Column::Cum},
    {"share", Column::Share}, {"avg", Column::Avg}, {"max", Column::Max},   {"min", Column::Min},
    {"rate", Column::Rate}, {"p99", Column::P99},   {"load", Column::Load}, {"cpu", Column::Cpu},
};
static_assert(sizeof tableColumns / sizeof tableColumns[0] == labelCount,
              "labelCount and doubleColumnCount count tableColumns");

namespace {

const ColumnName stringItems[] = {{"name", Column::Name}, {"kind", Column::Kind}, {"labels", Column::Labels}};
const ColumnName longinNames[] = {{"rows", Column::Rows}, {"timers", Column::Timers}};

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

// The keys of the tables that have a rows record, and the records whose
// NELM was cut at iocInit; both written only during iocInit.
std::set<std::string> keysWithRows;
std::set<std::string> cutRecords;

// Whether a waveform's link, still the text it was loaded with, names the
// labels: "@labels KEY", its item up to the first blank as splitLink reads
// it.
bool isLabelsLink(const std::string &link)
{
    return link.compare(0, link.find(' '), "@labels") == 0;
}

}  // namespace

const ColumnList doubleColumns = {tableColumns + stringColumnCount, tableColumns + labelCount};
const ColumnList stringColumns = listOf(stringItems);
const ColumnList longinItems = listOf(longinNames);

std::string parseLink(const DBLINK &link, const ColumnList &items, RecordLink &parsed)
{
    const ColumnName *entry = nullptr;
    std::string rest;
    const std::string problem = splitLink(link, items, "KEY", entry, rest);
    if (!problem.empty())
        return problem;
    const std::string itemText = entry->text;
    if (entry->item == Column::Rows) {
        std::string key;
        const std::string rowsProblem = readRowsLink(rest, MaxRows, parsed.rowLimit, key);
        if (!rowsProblem.empty())
            return rowsProblem;
        rest = key;
    }
    if (rest.empty())
        return "no table key after the item \"" + itemText + "\"";
    parsed.column = entry->item;
    parsed.doubleIndex = static_cast<std::size_t>(entry - items.begin);
    parsed.key = rest;
    parsed.valid = true;
    return std::string();
}

RecordLink *initRecord(dbCommon *prec, const DBLINK &link, const ColumnList &items)
{
    recordsUseTimers() = true;
    RecordLink *parsed = new RecordLink;
    prec->dpvt = parsed;
    const std::string problem = parseLink(link, items, *parsed);
    if (!problem.empty()) {
        parsed->valid = false;
        reportRecordProblem(operation, prec, link, problem);
        return parsed;
    }
    parsed->table = tableOf(parsed->key);
    if (parsed->column == Column::Rows && !keysWithRows.insert(parsed->key).second) {
        parsed->valid = false;
        reportRecordProblem(operation, prec, link, "the table \"" + parsed->key + "\" has another rows record");
    }
    return parsed;
}

void sizeWaveforms()
{
    static bool sized = false;
    if (sized)
        return;
    sized = true;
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
        writeErrLine(std::string(operation) + ": record " + it->second.first + " and " +
                     std::to_string(it->second.records - 1) + " more of the table \"" + it->first +
                     "\": NELM (the template's ROWS) of " + std::to_string(it->second.nelm) + " is more than " +
                     std::to_string(MaxRows) + "; cut to 1, they stay INVALID");
}

bool wasCut(const char *name)
{
    return cutRecords.count(name) != 0;
}

}  // namespace table
}  // namespace device
}  // namespace tickwise
