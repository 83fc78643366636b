// Device support "ContextTimerTrace": the trace recorder's trigger and
// state as records (contextTimerTrace.db).
//
//   lso      OUT "@name KEY"    the name of the timers the trigger watches
//   bo       OUT "@arm KEY BEFORE AFTER FILE"
//                               1 arms TraceContextTimersOnMax on the name
//                               last written to the lso of KEY, keeping
//                               BEFORE seconds and recording AFTER more,
//                               for FILE (the rest of the link, blanks
//                               allowed; a relative one is taken from the
//                               folder at iocInit); 0 stops the trace
//                               without writing.  BEFORE and AFTER are
//                               numbers of seconds from 0 to 60, read as
//                               the limit macros are, checked at iocInit
//   mbbi     INP "@state"       0 off, 1 recording, 2 armed, 3 writing,
//                               4 failed (the last file could not be
//                               written; until one is)
//   lsi      INP "@file"        the last file written
//   ai       INP "@overwritten" the passes the last file's trace overwrote
//
// KEY ties a template's lso and bo together (the template gives both its
// prefix).  A write the trace refuses (no name, a trace running, a file that
// cannot be written) puts the bo in WRITE/INVALID; the trace prints its
// reason on the IOC's error stream.  A link that cannot be used is reported
// at iocInit and leaves its record INVALID.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <unistd.h>

#include <alarm.h>
#include <aiRecord.h>
#include <boRecord.h>
#include <lsiRecord.h>
#include <lsoRecord.h>
#include <mbbiRecord.h>
#include <recGbl.h>

#include "ContextTimerTrace.h"
#include "DeviceLink.h"
#include "ShellIo.h"
#include "TemplateText.h"

#include <epicsExport.h>

namespace {

using tickwise::device::AiDset;
using tickwise::device::FiveEntryDset;
using tickwise::device::devSupFun;
using tickwise::device::linkOf;

const char *const operation = "devContextTimerTrace";

// What a record's link says, kept in DPVT.
struct TraceLink {
    std::string key;
    std::string file;
    double before = 1.0;
    double after = 0.1;
    bool valid = false;  // only a usable link is kept, so set when kept
};

// The names written to each KEY's lso.  (A type of the library's own, so
// that the map made for it stays inside it.)
struct ArmedNames {
    std::mutex lock;
    std::map<std::string, std::string> byKey;
};

ArmedNames &armedNames()
{
    static ArmedNames *const pNames = new ArmedNames;
    return *pNames;
}

// The text of an INST_IO link after its item, or false after a line at
// iocInit.
bool linkRest(dbCommon *prec, const DBLINK &link, const char *item, std::string &rest)
{
    const char *text = link.type == INST_IO ? link.value.instio.string : nullptr;
    const std::string linkText = text ? text : "";
    const std::string prefix = std::string(item);
    if (link.type != INST_IO || linkText.compare(0, prefix.size(), prefix) != 0 ||
        (linkText.size() > prefix.size() && linkText[prefix.size()] != ' ')) {
        tickwise::device::reportRecordProblem(
            operation, prec, link, std::string("expected a link \"@") + item + "...\"");
        return false;
    }
    rest = linkText.size() > prefix.size() ? linkText.substr(prefix.size() + 1) : std::string();
    return true;
}

const char *const blanks = " \t";

// The next word of text from at, blanks before it skipped; at moves past it.
std::string nextWord(const std::string &text, std::string::size_type &at)
{
    const std::string::size_type first = text.find_first_not_of(blanks, at);
    if (first == std::string::npos) {
        at = text.size();
        return std::string();
    }
    at = std::min(text.find_first_of(blanks, first), text.size());
    return text.substr(first, at - first);
}

// BEFORE or AFTER of an arm link, read as the limit macros are; empty, or
// the problem with it.
std::string windowProblem(const char *label, const std::string &text, double &value)
{
    const tickwise::device::LimitMacro given = tickwise::device::parseLimitMacro(std::string(label) + "=" + text);
    if (given.kind == tickwise::device::LimitMacro::Kind::Number && std::isfinite(given.value) &&
        given.value >= 0.0 && given.value <= 60.0) {
        value = given.value;
        return std::string();
    }
    return std::string(label) + " must be a number of seconds from 0 to 60, not \"" + text + "\"";
}

// FILE against the folder the IOC is in at iocInit, so that a later cd
// in the shell does not move the trace.
std::string absoluteFile(const std::string &file)
{
    if (file.empty() || file[0] == '/')
        return file;
    std::string folder(4096, '\0');
    while (!getcwd(&folder[0], folder.size())) {
        if (errno != ERANGE)
            return file;
        folder.resize(folder.size() * 2);
    }
    const std::string base(folder.c_str());
    return base.empty() ? file : base + (base == "/" ? "" : "/") + file;
}

long initLink(dbCommon *prec, const DBLINK &link, const char *item, bool wantsKey, bool isArm)
{
    return tickwise::callGuarded(operation, 2L, [&] {
        std::string rest;
        if (!linkRest(prec, link, item, rest)) {
            recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
            return 2L;
        }
        TraceLink *pLink = new TraceLink;
        if (wantsKey) {
            // KEY, then for arm BEFORE AFTER FILE, each after blanks.
            std::string::size_type at = 0;
            pLink->key = nextWord(rest, at);
            std::string problem = pLink->key.empty() ? "no KEY after the item" : "";
            if (isArm && problem.empty()) {
                const std::string before = nextWord(rest, at), after = nextWord(rest, at);
                const std::string::size_type fileStart = rest.find_first_not_of(blanks, at);
                if (fileStart == std::string::npos)
                    problem = "expected \"@arm KEY BEFORE AFTER FILE\"";
                else
                    pLink->file = absoluteFile(rest.substr(0, rest.find_last_not_of(blanks) + 1).substr(fileStart));
                if (problem.empty())
                    problem = windowProblem("BEFORE", before, pLink->before);
                if (problem.empty())
                    problem = windowProblem("AFTER", after, pLink->after);
            }
            if (!problem.empty()) {
                delete pLink;
                tickwise::device::reportRecordProblem(operation, prec, link, problem);
                recGblSetSevr(prec, LINK_ALARM, INVALID_ALARM);
                return 2L;
            }
        }
        pLink->valid = true;
        prec->dpvt = pLink;
        return 0L;
    });
}

// An output whose link is good is defined and not in alarm until it is
// written, as the per-timer template's switches are; status is initLink's.
long definedUntilWritten(dbCommon *prec, long status)
{
    if (status == 0) {
        prec->udf = FALSE;
        prec->stat = prec->nsta = NO_ALARM;
        prec->sevr = prec->nsev = NO_ALARM;
    }
    return status;
}

long initLso(lsoRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    return definedUntilWritten(common, initLink(common, prec->out, "name", true, false));
}

long writeLso(lsoRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    tickwise::runGuarded(operation, [&] {
        TraceLink *pLink = linkOf<TraceLink>(common);
        if (!pLink)
            return;
        ArmedNames &names = armedNames();
        std::lock_guard<std::mutex> guard(names.lock);
        names.byKey[pLink->key] = prec->val ? prec->val : "";
    });
    return 0;
}

long initBoArm(boRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    const long status = definedUntilWritten(common, initLink(common, prec->out, "arm", true, true));
    // Nothing is armed at boot: the switch reads 0 until written.
    return status == 0 ? 2 : status;
}

long writeBoArm(boRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    tickwise::runGuarded(operation, [&] {
        TraceLink *pLink = linkOf<TraceLink>(common);
        if (!pLink)
            return;
        int result;
        if (prec->val) {
            std::string name;
            {
                ArmedNames &names = armedNames();
                std::lock_guard<std::mutex> guard(names.lock);
                const auto found = names.byKey.find(pLink->key);
                if (found != names.byKey.end())
                    name = found->second;
            }
            result = TraceContextTimersOnMax(name.c_str(), pLink->file.c_str(), pLink->before, pLink->after);
        } else {
            result = StopContextTimerTrace();
        }
        if (result != 0)
            recGblSetSevr(common, WRITE_ALARM, INVALID_ALARM);
    });
    return 0;
}

long initInput(dbCommon *prec, const DBLINK &link, const char *item)
{
    return initLink(prec, link, item, false, false);
}

long initMbbi(mbbiRecord *prec)
{
    return initInput(reinterpret_cast<dbCommon *>(prec), prec->inp, "state");
}

long readMbbi(mbbiRecord *prec)
{
    if (!linkOf<TraceLink>(reinterpret_cast<dbCommon *>(prec)))
        return 2;
    prec->val = static_cast<epicsEnum16>(ContextTimerTraceState());
    prec->udf = FALSE;
    return 2;  // VAL given, no conversion
}

long initLsi(lsiRecord *prec)
{
    return initInput(reinterpret_cast<dbCommon *>(prec), prec->inp, "file");
}

long readLsi(lsiRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    if (!linkOf<TraceLink>(common) || !prec->val || prec->sizv == 0)
        return 0;
    ContextTimerTraceLastFile(prec->val, prec->sizv);
    prec->len = static_cast<epicsUInt32>(std::strlen(prec->val) + 1);
    prec->udf = FALSE;
    return 0;
}

long initAi(aiRecord *prec)
{
    return initInput(reinterpret_cast<dbCommon *>(prec), prec->inp, "overwritten");
}

long readAi(aiRecord *prec)
{
    if (!linkOf<TraceLink>(reinterpret_cast<dbCommon *>(prec)))
        return 2;
    prec->val = ContextTimerTraceOverwritten();
    prec->udf = FALSE;
    return 2;  // VAL given, no conversion
}

template <typename Init, typename Io>
FiveEntryDset fiveEntries(Init init, Io io)
{
    return FiveEntryDset{5, nullptr, nullptr, devSupFun(init), nullptr, devSupFun(io)};
}

}  // namespace

static FiveEntryDset devLsoContextTimerTrace = fiveEntries(initLso, writeLso);
static FiveEntryDset devBoContextTimerTrace = fiveEntries(initBoArm, writeBoArm);
static FiveEntryDset devMbbiContextTimerTrace = fiveEntries(initMbbi, readMbbi);
static FiveEntryDset devLsiContextTimerTrace = fiveEntries(initLsi, readLsi);
static AiDset devAiContextTimerTrace = {6, nullptr, nullptr, devSupFun(initAi), nullptr, devSupFun(readAi), nullptr};

extern "C" {
epicsExportAddress(dset, devLsoContextTimerTrace);
epicsExportAddress(dset, devBoContextTimerTrace);
epicsExportAddress(dset, devMbbiContextTimerTrace);
epicsExportAddress(dset, devLsiContextTimerTrace);
epicsExportAddress(dset, devAiContextTimerTrace);
}
