// Internal to tickwiseDevice: what the device supports share about their
// INST_IO links ("@ITEM REST"), their error lines at iocInit and their
// device-support tables.
#pragma once

#include <cstddef>
#include <string>

#include <alarm.h>
#include <dbCommon.h>
#include <devSup.h>
#include <link.h>
#include <recGbl.h>

#include "ShellIo.h"

namespace tickwise {
namespace device {

template <typename Item>
struct ItemName {
    const char *text;
    Item item;
};

template <typename Item>
struct ItemList {
    const ItemName<Item> *begin;
    const ItemName<Item> *end;
};

template <typename Item, std::size_t N>
ItemList<Item> listOf(const ItemName<Item> (&items)[N])
{
    return ItemList<Item>{items, items + N};
}

template <typename Item>
std::string joinItems(const ItemList<Item> &items)
{
    std::string names;
    for (const ItemName<Item> *entry = items.begin; entry != items.end; ++entry) {
        if (!names.empty())
            names += ", ";
        names += entry->text;
    }
    return names;
}

// Splits an INST_IO link "@ITEM REST" at its first blank.  Returns what is
// wrong with it, or empty with entry set to its item and rest to what
// follows the blank (empty when nothing does).  restName says what REST is,
// for the message of a link that ends after its item.
template <typename Item>
std::string splitLink(const DBLINK &link, const ItemList<Item> &items, const char *restName,
                      const ItemName<Item> *&entry, std::string &rest)
{
    if (link.type != INST_IO)
        return std::string("the link is not of the form \"@ITEM ") + restName + "\"";
    const char *text = link.value.instio.string;
    const std::string linkText = text ? text : "";
    if (linkText.empty())
        return std::string("the link is empty; expected \"@ITEM ") + restName + "\"";
    const std::string::size_type blank = linkText.find(' ');
    const std::string itemText = linkText.substr(0, blank);
    entry = items.begin;
    while (entry != items.end && itemText != entry->text)
        ++entry;
    if (entry == items.end)
        return "unknown item \"" + itemText + "\" (this record type takes " + joinItems(items) + ")";
    rest = blank == std::string::npos ? std::string() : linkText.substr(blank + 1);
    return std::string();
}

// The line at iocInit about a record that cannot be used: "<operation>:
// record <name>[, link "@<text>"]: <problem>; the record stays INVALID".
// The link's text is given when the problem lies in it.
inline void reportRecordProblem(const char *operation, const dbCommon *prec, const std::string &problem,
                                const DBLINK *link = nullptr)
{
    std::string where = std::string(operation) + ": record " + prec->name;
    if (link && link->type == INST_IO)
        where += std::string(", link \"@") + (link->value.instio.string ? link->value.instio.string : "") + "\"";
    writeErrLine(where + ": " + problem + "; the record stays INVALID");
}

// The line at iocInit about a record whose link or fields are wrong.
inline void reportRecordProblem(const char *operation, const dbCommon *prec, const DBLINK &link,
                                const std::string &problem)
{
    reportRecordProblem(operation, prec, problem, &link);
}

// The record's link, of the type its support keeps in DPVT, if it is
// usable (its valid flag set at init_record); otherwise null, with the
// record in LINK/INVALID.
template <typename Link>
Link *linkOf(dbCommon *prec)
{
    Link *link = static_cast<Link *>(prec->dpvt);
    if (!link || !link->valid) {
        recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
        return nullptr;
    }
    return link;
}

// Whether a record that shows a timer's figures (of the supports
// ContextTimer and ContextTimerTable) was initialised; set by their
// init_record.  Only then does iocInit calibrate the clock, once, after
// the records' init_record and before the first scan, so that no scan
// calibrates.  One flag for the library; written only during iocInit.
inline bool &recordsUseTimers()
{
    static bool used = false;
    return used;
}

// The classic device-support table of five entries, whose layout every
// Base from 3.15 on reads the same way: an output's, or an input's whose
// fifth entry reads.
struct FiveEntryDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN readOrWrite;
};

// The ai's table: the classic one with its sixth entry (special_linconv),
// which every Base from 3.15 on reads the same way.
struct AiDset {
    long number;
    DEVSUPFUN report;
    DEVSUPFUN init;
    DEVSUPFUN init_record;
    DEVSUPFUN get_ioint_info;
    DEVSUPFUN read;
    DEVSUPFUN special_linconv;
};

// Base calls each entry with the arguments its record type defines, so the
// table's generic type is only storage; the cast goes through void (*)(),
// the type that says so.
template <typename Function>
DEVSUPFUN devSupFun(Function function)
{
    return reinterpret_cast<DEVSUPFUN>(reinterpret_cast<void (*)()>(function));
}

}  // namespace device
}  // namespace tickwise
