// What the device support "ContextTimer" does at iocInit and once the IOC
// runs.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include "TimerIocInit.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <dbAccess.h>
#include <dbBase.h>
#include <dbDefs.h>
#include <dbStaticLib.h>
#include <ellLib.h>
#include <epicsVersion.h>
#include <initHooks.h>
#include <waveformRecord.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"
#include "ShellIo.h"
#include "TemplateText.h"
#include "TimerLink.h"
#include "TimerSwitch.h"

namespace tickwise {
namespace device {
namespace contextTimer {

namespace {

// The characters of DESC that every client sees: a CA string holds 39
// (MAX_STRING_SIZE with its terminating zero), though the field holds 40.
const std::size_t descriptionCapacity = MAX_STRING_SIZE - 1 < sizeof(static_cast<dbCommon *>(nullptr)->desc) - 1
                                            ? MAX_STRING_SIZE - 1
                                            : sizeof(static_cast<dbCommon *>(nullptr)->desc) - 1;

// Once the leaders are known: each record with a tickwise:desc tag says
// which timer it shows.  Its DESC as loaded is its role.
void applyDescriptions()
{
    for (TimerLink *link : allLinks()) {
        dbCommon *prec = link->record;
        DBENTRY entry;
        dbInitEntry(pdbbase, &entry);
        const bool tagged = dbFindRecord(&entry, prec->name) == 0 && dbFindInfo(&entry, "tickwise:desc") == 0;
        const char *given = tagged ? dbGetInfoString(&entry) : nullptr;
        const std::string text = given ? given : "";
        dbFinishEntry(&entry);
        if (!tagged)
            continue;
        const std::string shown = text.empty() ? link->timerName : text;
        if (shown.empty())
            continue;
        const std::string role(prec->desc);
        const std::string description = tickwise::device::recordDescription(shown, role, descriptionCapacity);
        if (!text.empty() && link->own && tickwise::device::descriptionCuts(shown, role, descriptionCapacity))
            tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": DESC \"" + text +
                                   "\" (" + std::to_string(text.size()) + " characters) and the role do not fit in " +
                                   std::to_string(descriptionCapacity) + " characters; the records' descriptions "
                                   "are cut, as \"" + description + "\"");
        std::strncpy(prec->desc, description.c_str(), descriptionCapacity);
        prec->desc[descriptionCapacity] = '\0';
    }
}

// Once the leaders are known: the prefixes that the tickwise:prefix tags
// give, and a word for each waveform that cannot hold them all.
void collectPrefixes()
{
    std::string &list = prefixList();
    // A template whose link was refused is listed too: its records exist,
    // and their INVALID alarm tells a client why.
    for (const TimerLink *link : allLinks()) {
        const std::string prefix = infoOf(link->record, "tickwise:prefix");
        // A template loaded without P named its records after the macro.
        if (prefix.empty() || hasUnexpandedMacro(prefix))
            continue;
        if (!list.empty())
            list += ' ';
        list += prefix;
    }
    for (const TimerLink *link : allLinks()) {
        if (!link->valid || link->item != Item::Prefixes)
            continue;
        const waveformRecord *prec = reinterpret_cast<const waveformRecord *>(link->record);
        if (list.size() + 1 > prec->nelm)
            tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": the " +
                                   std::to_string(list.size() + 1) + " characters of the prefixes do not fit in NELM " +
                                   std::to_string(prec->nelm) + "; it shows those that fit, HW_LIMIT/INVALID");
    }
}

// The longest list of records that the note at the end of iocInit names.
const std::size_t mostNamed = 20;

// At the end of iocInit: one line naming the records whose timer does not
// exist yet and is not one that another part of the IOC makes at its first
// use (record timing's "thread NAME" and "record NAME").
void noteMissingTimers()
{
    std::vector<const TimerLink *> missing;
    for (const TimerLink *link : allLinks()) {
        ContextTimerStats stats;
        if (link->own && link->valid && !ContextTimerMax::GetStatsByName(link->timerName, stats) &&
            !ContextTimerMax::IsTimerComing(link->timerName))
            missing.push_back(link);
    }
    if (missing.empty())
        return;
    std::string line = "devContextTimer: " + std::to_string(missing.size()) +
                       (missing.size() == 1 ? " record names a timer that does not exist yet: "
                                            : " records name timers that do not exist yet: ");
    for (std::size_t i = 0; i < missing.size() && i < mostNamed; ++i)
        line += std::string(i ? ", " : "") + missing[i]->record->name + " \"" + missing[i]->timerName + "\"";
    if (missing.size() > mostNamed)
        line += ", and " + std::to_string(missing.size() - mostNamed) +
                " more (dbior devLonginContextTimer 1 names every one)";
    tickwise::writeOutLine(line);
}

// At the end of iocInit, on a Base whose QSRV is known to leak at every
// update of a group (R7.0.3.1 leaks, R7.0.8.1 does not; the releases
// between were not measured and are taken to leak): one warning when
// records of this support define pvAccess groups and QSRV is in the IOC
// (the IOC's database definition names QSRV's registrar).
void warnOfLeakingGroups()
{
#if defined(EPICS_VERSION_INT) && EPICS_VERSION_INT >= VERSION_INT(7, 0, 0, 0) && \
    EPICS_VERSION_INT < VERSION_INT(7, 0, 8, 0)
    bool qsrv = false;
    for (ELLNODE *node = ellFirst(&pdbbase->registrarList); node && !qsrv; node = ellNext(node)) {
        const char *text = reinterpret_cast<const dbText *>(node)->text;
        qsrv = text && std::strcmp(text, "QSRVRegistrar") == 0;
    }
    if (!qsrv)
        return;
    unsigned int groups = 0;
    unsigned int members = 0;
    for (const TimerLink *link : allLinks()) {
        if (infoOf(link->record, "Q:group").empty())
            continue;
        ++members;
        groups += link->item == Item::Alarm ? 1 : 0;
    }
    if (members == 0)
        return;
    tickwise::writeErrLine("devContextTimer: warning: QSRV of " EPICS_VERSION_STRING
                           " leaks memory at every monitor update of a pvAccess group (about 800 to 1,100 bytes each; "
                           "40 KB/s for 50 groups at 1 Hz), and " + std::to_string(members) + " records of this device "
                           "support are in groups (" + std::to_string(groups) + " Stats); load contextTimer.db with "
                           "STATS_GROUP=none to leave them out (docs/qsrv-groups-7.0.3.1.md)");
#endif
}

// The first time the IOC runs, and not again at an iocRun after iocPause.
void atInitHook(initHookState state)
{
    static bool ran = false;
    if (state != initHookAfterIocRunning || ran)
        return;
    ran = true;
    tickwise::runGuarded("devContextTimer", noteMissingTimers);
    tickwise::runGuarded("devContextTimer", warnOfLeakingGroups);
}

}  // namespace

long initDeviceSupport(int pass)
{
    static bool finished = false;
    static bool hooked = false;
    tickwise::runGuarded("devContextTimer", [&] {
        if (!hooked) {
            hooked = true;
            initHookRegister(atInitHook);
        }
        if (pass != 1 || finished)
            return;
        finished = true;
        resolveLeaders();
        tickwise::runGuarded("devContextTimer", applyDescriptions);
        tickwise::runGuarded("devContextTimer", collectPrefixes);
        // A failed write of a given value (for lack of memory) leaves the
        // calibration to follow.
        tickwise::runGuarded("devContextTimer", applyGivenAtInit);
        if (recordsUseTimers())
            HiResTicksToSeconds(0);  // the one calibration, before the first scan
    });
    return 0;
}

std::string &prefixList()
{
    static std::string list;
    return list;
}

std::string prefixesFitting(std::size_t capacity)
{
    const std::string &list = prefixList();
    if (list.size() <= capacity)
        return list;
    const std::string::size_type blank = list.rfind(' ', capacity);
    return blank == std::string::npos ? std::string() : list.substr(0, blank);
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise
