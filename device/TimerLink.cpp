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

#include <alarm.h>
#include <dbAccess.h>
#include <dbStaticLib.h>
#include <recGbl.h>

#include "ShellIo.h"

namespace tickwise {
namespace device {
namespace contextTimer {

namespace {

const ItemName aiItems[] = {
    {"count", Item::Count}, {"cum", Item::Cum},       {"max", Item::Max},
    {"min", Item::Min},     {"avg", Item::Avg},       {"rate", Item::Rate},
    {"load", Item::Load},
    {"pcount", Item::PeriodCount}, {"pavg", Item::PeriodAvg},
    {"p50", Item::P50},     {"p90", Item::P90},       {"p99", Item::P99},
    {"p999", Item::P999},
};
const ItemName longinItems[] = {
    {"count", Item::Count}, {"pcount", Item::PeriodCount}, {"snapshot", Item::Snapshot},
    {"alarm", Item::Alarm}};
const ItemName biItems[] = {
    {"exists", Item::Exists}, {"enabled", Item::Enabled}, {"distribution", Item::DistributionOn}};
const ItemName waveformItems[] = {
    {"hist", Item::Hist}, {"histlow", Item::HistLow}, {"prefixes", Item::Prefixes}};
const ItemName lsiItems[] = {{"name", Item::Name}};
const ItemName boItems[] = {
    {"enable", Item::Enable}, {"reset", Item::Reset}, {"distribution", Item::Distribution}};

template <std::size_t N>
ItemList listOf(const char *recordType, const ItemName (&items)[N], bool reads)
{
    return ItemList{recordType, items, items + N, reads};
}

std::string joinItems(const ItemList &items)
{
    std::string names;
    for (const ItemName *entry = items.begin; entry != items.end; ++entry) {
        if (!names.empty())
            names += ", ";
        names += entry->text;
    }
    return names;
}

// The length to which R7.0's dbLoadRecords cuts a macro's value.
const std::size_t longestMacroValue = 256;

// What is wrong with a link whose name does not match the name it was
// loaded with (the tickwise:name tag), or empty.
std::string nameProblem(const std::string &linkName, const std::string &loadedName)
{
    if (loadedName.empty() || linkName == loadedName)
        return std::string();
    if (hasUnexpandedMacro(loadedName))
        return "the NAME macro was not given to dbLoadRecords (\"" + loadedName +
               "\" was left unexpanded)";
    if (linkName.empty())
        return "Base did not take the link for the timer \"" + loadedName + "\" (" +
               std::to_string(loadedName.size()) +
               " characters; a name too long for this Base's links: see its message above)";
    if (loadedName.compare(0, linkName.size(), linkName) == 0)
        return "Base cut the link short: it names \"" + linkName + "\" (" +
               std::to_string(linkName.size()) + " characters), loaded as \"" + loadedName +
               "\" (" + std::to_string(loadedName.size()) + ")";
    return "the link names \"" + linkName + "\", the tickwise:name tag \"" + loadedName + "\"";
}

// Empty when the link is sound, otherwise what is wrong with it.  A record
// that follows another may leave out the name.
std::string parseLink(const DBLINK &link, const ItemList &items, bool follows, TimerLink &parsed)
{
    if (link.type != INST_IO)
        return "the link is not of the form \"@ITEM NAME\"";
    const char *text = link.value.instio.string;
    const std::string linkText = text ? text : "";
    if (linkText.empty())
        return "the link is empty; expected \"@ITEM NAME\" (Base leaves it so when it did not "
               "take the value given: see its message above)";
    const std::string::size_type blank = linkText.find(' ');
    const std::string itemText = linkText.substr(0, blank);
    const ItemName *entry = items.begin;
    while (entry != items.end && itemText != entry->text)
        ++entry;
    if (entry == items.end)
        return "unknown item \"" + itemText + "\" (this record type takes " + joinItems(items) + ")";
    parsed.item = entry->item;
    parsed.itemText = entry->text;
    if (blank == std::string::npos || blank + 1 == linkText.size()) {
        if (!follows && entry->item != Item::Prefixes)
            return "no timer name after the item \"" + itemText + "\"";
    } else {
        parsed.timerName = linkText.substr(blank + 1);
    }
    parsed.valid = true;
    return std::string();
}

void reportLinkProblem(const dbCommon *prec, const DBLINK &link, const std::string &problem)
{
    std::string where = std::string("devContextTimer: record ") + prec->name;
    if (link.type == INST_IO)
        where += std::string(", link \"@") + (link.value.instio.string ? link.value.instio.string : "") + "\"";
    tickwise::writeErrLine(where + ": " + problem + "; the record stays INVALID");
}

}  // namespace

const ItemList aiList = listOf("ai", aiItems, true);
const ItemList longinList = listOf("longin", longinItems, true);
const ItemList biList = listOf("bi", biItems, true);
const ItemList waveformList = listOf("waveform", waveformItems, true);
const ItemList lsiList = listOf("lsi", lsiItems, false);
const ItemList boList = listOf("bo", boItems, false);

std::vector<TimerLink *> &allLinks()
{
    static std::vector<TimerLink *> links;
    return links;
}

bool recordsUseTimers = false;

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

bool hasUnexpandedMacro(const std::string &text)
{
    return text.find("$(") != std::string::npos || text.find("${") != std::string::npos;
}

TimerLink *initRecord(dbCommon *prec, const DBLINK &link, const ItemList &items, const char *recordProblem)
{
    recordsUseTimers = true;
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
    const bool emptyLink =
        link.type == INST_IO && !(link.value.instio.string && *link.value.instio.string);
    if (!loadedName.empty() && (emptyLink || (parsed->valid && !recordProblem))) {
        const std::string better = nameProblem(emptyLink ? std::string() : parsed->timerName, loadedName);
        if (!better.empty())
            problem = better;
    }
    if (!problem.empty()) {
        parsed->valid = false;
        reportLinkProblem(prec, link, problem);
    } else if (loadedName.size() >= longestMacroValue) {
        // Link and tag were cut alike, if at all: only the length tells.
        tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": the name is " +
                               std::to_string(loadedName.size()) +
                               " characters long, the most dbLoadRecords keeps of a macro's value; it may "
                               "have been cut short");
    }
    if (parsed->valid && parsed->leaderName.empty() && items.reads && parsed->item != Item::Prefixes) {
        parsed->own.reset(new Source);
        parsed->source = parsed->own.get();
    }
    TimerLink *result = parsed.get();
    allLinks().push_back(result);
    prec->dpvt = parsed.release();
    return result;
}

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
        if (!link->valid)
            continue;
        if (!leader || !leader->own || !problem.empty()) {
            link->valid = false;
            if (!problem.empty())
                tickwise::writeErrLine(std::string("devContextTimer: record ") + link->record->name + ": " +
                                       problem + "; the record stays INVALID");
            continue;
        }
        link->leader = leader;
        link->timerName = leader->timerName;
        link->source = leader->source;
        leader->followers.push_back(link);
    }
}

TimerLink *linkOf(dbCommon *prec)
{
    TimerLink *link = static_cast<TimerLink *>(prec->dpvt);
    if (!link || !link->valid) {
        recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
        return nullptr;
    }
    return link;
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise
