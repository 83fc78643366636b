// What one record of the device support "ContextTimer" reads or writes:
// its link parsed and checked against the name it was loaded with, and the
// leaders its followers show.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include "TimerLink.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbStaticLib.h>

#include "ShellIo.h"

namespace tickwise {
namespace device {
namespace contextTimer {

namespace {

// The words a link may start with, one table for each record type and each pairing a word with the
// Item that later picks the value shown. A word absent from a type's table is unknown to that
// type, so "max" serves an ai but not a longin.
const ItemName<Item> aiItems[] = {
    {"count", Item::Count}, {"cum", Item::Cum},       {"max", Item::Max},
    {"min", Item::Min},     {"avg", Item::Avg},       {"rate", Item::Rate},
    {"load", Item::Load},   {"cpu", Item::Cpu},
    {"pcount", Item::PeriodCount}, {"pavg", Item::PeriodAvg},
    {"p50", Item::P50},     {"p90", Item::P90},       {"p99", Item::P99},
    {"p999", Item::P999},
};
const ItemName<Item> longinItems[] = {
    {"count", Item::Count}, {"pcount", Item::PeriodCount}, {"snapshot", Item::Snapshot},
    {"alarm", Item::Alarm}};
const ItemName<Item> biItems[] = {
    {"exists", Item::Exists}, {"enabled", Item::Enabled}, {"distribution", Item::DistributionOn}};
const ItemName<Item> waveformItems[] = {
    {"hist", Item::Hist}, {"histlow", Item::HistLow}, {"prefixes", Item::Prefixes}};
const ItemName<Item> lsiItems[] = {{"name", Item::Name}};
const ItemName<Item> boItems[] = {
    {"enable", Item::Enable}, {"reset", Item::Reset}, {"distribution", Item::Distribution}};
const ItemName<Item> stringinItems[] = {{"maxtime", Item::MaxTime}};

// N is deduced from the array, so a table can gain an entry without a count to keep in step.
template <std::size_t N>
RecordItems itemsOf(const char *recordType, const ItemName<Item> (&items)[N], bool reads)
{
    return RecordItems{recordType, listOf(items), reads};
}

// The length to which R7.0's dbLoadRecords cuts a macro's value.
const std::size_t longestMacroValue = 256;

// An INST_IO link without text: Base leaves it so when it did not take the
// value given.
bool isEmptyLink(const DBLINK &link)
{
    // The type is tested first because the link's value is a union: instio may be read only when
    // the type is INST_IO. A null string and a string of no characters both count as empty.
    return link.type == INST_IO && !(link.value.instio.string && *link.value.instio.string);
}

}  // namespace

// The tests run from the most specific cause to the least, and the first that fits gives the
// message. The texts are for the user only; callers test just whether the result is empty.
std::string nameProblem(const std::string &linkName, const std::string &loadedName)
{
    // A record without the tag has nothing to compare with, so its link passes unchecked.
    if (loadedName.empty() || linkName == loadedName)
        return std::string();
    if (hasUnexpandedMacro(loadedName))
        return "the NAME macro was not given to dbLoadRecords (\"" + loadedName +
               "\" was left unexpanded)";
    // This must come before the prefix test below, since an empty name is a prefix of every loaded
    // name and would be reported as cut short.
    if (linkName.empty())
        return "Base did not take the link for the timer \"" + loadedName + "\" (" +
               std::to_string(loadedName.size()) +
               " characters; a name too long for this Base's links: see its message above)";
    // With "abcd" loaded, a link naming "abc" matches in its first 3 characters and is reported as
    // cut, 3 against 4. A link naming "abd" differs there and falls through to the last message.
    if (loadedName.compare(0, linkName.size(), linkName) == 0)
        return "Base cut the link short: it names \"" + linkName + "\" (" +
               std::to_string(linkName.size()) + " characters), loaded as \"" + loadedName +
               "\" (" + std::to_string(loadedName.size()) + ")";
    return "the link names \"" + linkName + "\", the tickwise:name tag \"" + loadedName + "\"";
}

// On a problem parsed.valid keeps the value it came with, so the caller passes a fresh TimerLink,
// whose valid is false. A missing name is found only after the item has been stored.
std::string parseLink(const DBLINK &link, const RecordItems &items, bool follows, TimerLink &parsed)
{
    const ItemName<Item> *entry = nullptr;
    std::string name;
    const std::string problem = splitLink(link, items.items, "NAME", entry, name);
    if (!problem.empty()) {
        if (isEmptyLink(link))
            return problem + " (Base leaves it so when it did not take the value given: see its message above)";
        return problem;
    }
    parsed.item = entry->item;
    parsed.itemText = entry->text;
    if (name.empty()) {
        // A follower's name may stay empty here because resolveLeaders fills it from the leader;
        // Item::Prefixes concerns no single timer and needs none.
        if (!follows && entry->item != Item::Prefixes)
            return std::string("no timer name after the item \"") + entry->text + "\"";
    } else {
        parsed.timerName = name;
    }
    parsed.valid = true;
    return std::string();
}

std::string parseMaxTimeLink(const DBLINK &link, MaxTimeLink &parsed)
{
    const ItemName<Item> *entry = nullptr;
    std::string name;
    // The stringin's messages are those of the table's links, beside whose
    // records its template stands (docs/table-and-profile.md).
    const std::string problem = splitLink(link, listOf(stringinItems), "KEY", entry, name);
    if (!problem.empty())
        return problem;
    if (name.empty())
        return std::string("no timer name after the item \"") + entry->text + "\"";
    parsed.timerName = name;
    parsed.valid = true;
    return std::string();
}

// Each TimerLink keeps a pointer to its list, so these must outlive every record. The last
// argument decides whether initRecord may give a record a Source.
const RecordItems aiList = itemsOf("ai", aiItems, true);
const RecordItems longinList = itemsOf("longin", longinItems, true);
const RecordItems biList = itemsOf("bi", biItems, true);
const RecordItems waveformList = itemsOf("waveform", waveformItems, true);
const RecordItems lsiList = itemsOf("lsi", lsiItems, false);
const RecordItems boList = itemsOf("bo", boItems, false);

// The pointers are the same ones the records hold in dpvt; the vector owns nothing.
std::vector<TimerLink *> &allLinks()
{
    static std::vector<TimerLink *> links;
    return links;
}

// A missing record, a missing tag and an empty tag all give an empty string, so callers can't tell
// them apart. The text is copied before the entry is finished.
std::string infoOf(const dbCommon *prec, const char *tag)
{
    std::string value;
    DBENTRY entry;
    dbInitEntry(pdbbase, &entry);
    if (dbFindRecord(&entry, prec->name) == 0 && dbFindInfo(&entry, tag) == 0) {
        const char *text = dbGetInfoString(&entry);
        value = text ? text : "";
    }
    dbFinishEntry(&entry);
    return value;
}

// Only the opening counts: "$(P)x" and "${P" are both found, while a lone "$" is not.
bool hasUnexpandedMacro(const std::string &text)
{
    return text.find("$(") != std::string::npos || text.find("${") != std::string::npos;
}

// Runs in steps that depend on each other: the tags decide how the link is parsed, the parsed name
// is checked against the loaded one, and only a link still valid gets a Source. A TimerLink is
// returned and listed even when invalid, so resolveLeaders can tell a bad leader from an unknown
// one.
TimerLink *initRecord(dbCommon *prec, const DBLINK &link, const RecordItems &items, const char *recordProblem)
{
    recordsUseTimers() = true;
    std::unique_ptr<TimerLink> parsed(new TimerLink);
    parsed->record = prec;
    parsed->items = &items;
    parsed->leaderName = infoOf(prec, "tickwise:follows");
    std::string problem = parseLink(link, items, !parsed->leaderName.empty(), *parsed);
    if (problem.empty() && recordProblem)
        problem = recordProblem;
    // The name it was loaded with tells an empty link (Base refused the
    // value) or a shortened one apart.
    const std::string loadedName = infoOf(prec, "tickwise:name");
    const bool emptyLink = isEmptyLink(link);
    // A link that has text but failed to parse keeps the parser's message, and a problem of the
    // record itself is not replaced by one about the name.
    if (!loadedName.empty() && (emptyLink || (parsed->valid && !recordProblem))) {
        const std::string better = nameProblem(emptyLink ? std::string() : parsed->timerName, loadedName);
        if (!better.empty())
            problem = better;
    }
    if (!problem.empty()) {
        // parseLink may already have set valid before the record's own problem or a name mismatch
        // was found.
        parsed->valid = false;
        reportRecordProblem("devContextTimer", prec, link, problem);
    } else if (loadedName.size() >= longestMacroValue) {
        // Link and tag were cut alike, if at all: only the length tells.
        tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": the name is " +
                               std::to_string(loadedName.size()) +
                               " characters long, the most dbLoadRecords keeps of a macro's value; it may "
                               "have been cut short");
    }
    // Having own is what makes a record take readings and able to lead. A follower gets only
    // source, later, pointing at its leader's.
    if (parsed->valid && parsed->leaderName.empty() && items.reads && parsed->item != Item::Prefixes) {
        parsed->own.reset(new Source);
        parsed->source = parsed->own.get();
    }
    TimerLink *result = parsed.get();
    // Appended while the unique_ptr still owns the object: if the vector can't grow, the object is
    // freed and dpvt is never set to it.
    allLinks().push_back(result);
    prec->dpvt = parsed.release();
    return result;
}

// Needs every record in allLinks() first, since a follower may be loaded before its leader.
void resolveLeaders()
{
    std::map<std::string, TimerLink *> byName;
    for (TimerLink *link : allLinks())
        byName[link->record->name] = link;
    for (TimerLink *link : allLinks()) {
        if (link->leaderName.empty())
            continue;
        const auto found = byName.find(link->leaderName);
        TimerLink *leader = found == byName.end() ? nullptr : found->second;
        std::string problem;
        // Followers have no own, so a chain is refused: if B follows A, C can't follow B. The
        // outcome therefore doesn't depend on the order of the loop.
        if (!leader)
            problem = "it follows \"" + link->leaderName + "\", which is no record of this device support";
        else if (!leader->own)
            problem = leader->valid ? "it follows \"" + link->leaderName +
                                          "\", which takes no readings of its own (it is an output, a "
                                          "name or follows another record)"
                                    : std::string();  // the leader's own message covers it
        else if (!link->timerName.empty() && link->timerName != leader->timerName)
            problem = "it names the timer \"" + link->timerName + "\", its leader \"" +
                      link->leaderName + "\" the timer \"" + leader->timerName + "\"";
        // initRecord has already reported this one; a second message would add nothing.
        if (!link->valid)
            continue;
        // An empty problem here means the leader itself is invalid: the follower is disabled too,
        // without a message.
        if (!leader || !leader->own || !problem.empty()) {
            link->valid = false;
            if (!problem.empty())
                reportRecordProblem("devContextTimer", link->record, problem);
            continue;
        }
        link->leader = leader;
        link->timerName = leader->timerName;
        // Leader and follower now share one Source and its lock, so the follower shows the
        // leader's last reading instead of taking one.
        link->source = leader->source;
        leader->followers.push_back(link);
    }
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise
