// libFuzzer target: the link parser of the device support
// "ContextTimerTable" ("@COLUMN KEY", "@rows ROWS KEY", "@maxtime NAME") for
// each of its record types, with the number parsing of ROWS.
//
// The parser and the column lists are internal to their translation unit,
// so it is compiled here whole; the parser reads the link alone and needs
// no record.  Input: the link's text.
#include "devContextTimerTable.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    DBLINK link = DBLINK();
    link.type = INST_IO;
    link.value.instio.string = text.data();
    for (const ItemList &items :
         {doubleColumns, listOf(stringColumns), listOf(longinItems), listOf(stringinItems)}) {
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
