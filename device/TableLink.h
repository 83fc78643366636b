// Internal to the device support "ContextTimerTable" (docs/table-and-profile.md
// describes its links as its users see them): the table's columns, what one
// record shows, parsed from its link when the record is initialised, the
// tables by key, and the sizes of the waveforms, set before Base
// allocates them.
#ifndef INC_tickwise_TableLink_H
#define INC_tickwise_TableLink_H

#include <cstddef>
#include <memory>
#include <string>

#include <dbCommon.h>
#include <link.h>

#include "DeviceLink.h"
#include "FailureLine.h"
#include "TableSnapshot.h"

namespace tickwise {
namespace device {
namespace table {

// The name of the support in its lines.
extern const char *const operation;

// The most rows a table shows.
const unsigned long MaxRows = 100000;

enum class Column { Name, Kind, Count, Cum, Share, Avg, Max, Min, Rate, P99, Load, Cpu, Labels, Rows, Timers };

typedef ItemName<Column> ColumnName;
typedef ItemList<Column> ColumnList;

// The table's columns, in the order of the NTTable's labels: the string
// columns (name, kind) first, then the doubleColumnCount double ones.  The
// labels, their number and the items a double waveform takes all come
// from this one list.
extern const ColumnName tableColumns[];
const std::size_t stringColumnCount = 2;
const std::size_t labelCount = stringColumnCount + doubleColumnCount;

// The items of each record type: a waveform of FTVL DOUBLE, one of FTVL
// STRING, and the longin.
extern const ColumnList doubleColumns;
extern const ColumnList stringColumns;
extern const ColumnList longinItems;

// What one record shows, from its link at iocInit.
struct RecordLink {
    bool valid = false;
    Column column = Column::Count;
    std::size_t doubleIndex = 0;  // for a double column
    unsigned long rowLimit = 0;   // for the rows record
    bool failing = false;         // a failed read was reported and has not cleared
    std::string key;              // the table's key
    std::shared_ptr<Table> table;
};

// Empty when the link is sound, otherwise what is wrong with it; the
// column, ROWS and key it gives are put into parsed.  Reads the link
// alone, without the record.
std::string parseLink(const DBLINK &link, const ColumnList &items, RecordLink &parsed);

// The record's RecordLink, parsed from link with items, put into its dpvt
// and tied to its table; what is wrong with it (a second rows record of
// one table too) is reported, and the link left invalid.
RecordLink *initRecord(dbCommon *prec, const DBLINK &link, const ColumnList &items);

// Before any record is initialised: the labels waveform of each table
// (FTVL STRING) gets a NELM of labelCount, whatever its database gave, so
// that the labels always fit the columns; a waveform whose NELM Base could
// not allocate (beyond MaxRows, or -1 read as 4294967295) is cut to 1
// element, with one line per table (its rows record reports the ROWS with
// its own name).  Runs once, however often it is called.
void sizeWaveforms();

// Whether sizeWaveforms cut the record named name.
bool wasCut(const char *name);

// Runs a read of the record: whatever it throws (a lack of memory) puts
// the record in READ/INVALID and is reported, naming the record, once
// until a read succeeds, in a line that needs no allocation.
template <typename Read>
void guardedRead(dbCommon *prec, Read read) noexcept
{
    RecordLink *link = static_cast<RecordLink *>(prec->dpvt);
    guardedRecordIo(operation, prec, READ_ALARM, "a read", link ? &link->failing : nullptr, read);
}

}  // namespace table
}  // namespace device
}  // namespace tickwise

#endif
