// libFuzzer target: the link parser of the device support
// "ContextTimerTable" ("@COLUMN KEY", "@rows ROWS KEY") for each of its
// record types, with the number parsing of ROWS.
//
// The parser reads the link alone and needs no record.  Input: the link's
// text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TableLink.h"

using namespace tickwise::device::table;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    DBLINK link = DBLINK();
    link.type = INST_IO;
    link.value.instio.string = text.data();
    for (const ColumnList &items : {doubleColumns, stringColumns, longinItems}) {
        RecordLink parsed;
        const std::string problem = parseLink(link, items, parsed);
        if (problem.empty() != parsed.valid)
            __builtin_trap();  // a link is sound exactly when no problem is named
        if (parsed.valid && parsed.column == Column::Rows &&
            (parsed.rowLimit < 1 || parsed.rowLimit > MaxRows))
            __builtin_trap();  // a rows record's ROWS is within its bounds
    }
    return 0;
}
