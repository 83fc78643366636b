// The switches of the device support "ContextTimer" and the values given to
// them before iocInit.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include "TimerSwitch.h"

#include <atomic>
#include <mutex>
#include <string>

#include <alarm.h>
#include <dbDefs.h>
#include <recGbl.h>

#include "ContextTimerMax.h"
#include "ShellIo.h"

namespace tickwise {
namespace device {
namespace contextTimer {

namespace {

// Guards every switch's givenPending, and is held across the write that
// applies or replaces a given value, so that a later write always wins.
std::mutex givenLock;
// How many switches still wait: the readings look at their switches only
// while some do.
std::atomic<unsigned int> givenWaiting(0);

// Writes a switch's flag to every timer of its name; the number reached.
unsigned int writeSwitch(const TimerLink &link, bool on)
{
    return link.item == Item::Enable ? ContextTimerMax::SetEnabledByName(link.timerName, on)
                                     : ContextTimerMax::SetDistributionEnabledByName(link.timerName, on);
}

// With givenLock held: applies a waiting given value if a timer of the
// switch's name exists; whether it no longer waits.
bool applyGivenLocked(TimerLink &link)
{
    if (!link.givenPending)
        return true;
    if (writeSwitch(link, link.givenValue) == 0)
        return false;
    link.givenPending = false;
    --givenWaiting;
    return true;
}

// A bo's value as a client wrote it: VAL is unsigned 16 bits, so caput -1
// arrives as 65535; values from 32768 on are shown as the negative number
// a client most likely wrote.
std::string writtenValue(epicsEnum16 value)
{
    return std::to_string(value >= 0x8000u ? static_cast<long>(value) - 0x10000L : static_cast<long>(value));
}

}  // namespace

long initBo(boRecord *prec)
{
    return tickwise::callGuarded("devContextTimer", 2L, [&] {
        // A value put into VAL before iocInit (autosave's pass 0, a
        // field(VAL) of a database file) cleared UDF.
        const bool given = !prec->udf;
        TimerLink *link = initRecord(reinterpret_cast<dbCommon *>(prec), prec->out, boList);
        // The switch is defined, not in alarm, until it is written.
        prec->udf = FALSE;
        prec->stat = prec->nsta = NO_ALARM;
        prec->sevr = prec->nsev = NO_ALARM;
        const bool isSwitch = link->valid && link->item != Item::Reset;
        if (!isSwitch)
            return 2L;
        if (!given) {
            // Nothing is written; an enable shows the flag of a new timer.
            if (link->item == Item::Enable)
                prec->val = 1;
        } else if (prec->val > 1) {
            prec->stat = WRITE_ALARM;
            prec->sevr = INVALID_ALARM;
            tickwise::writeErrLine(std::string("devContextTimer: record ") + prec->name + ": " +
                                   writtenValue(prec->val) +
                                   " given before iocInit refused (0 or 1); the timer is unchanged");
        } else {
            // Applied once the leaders are known (the name may come from one).
            link->givenPending = true;
            link->givenValue = prec->val != 0;
            ++givenWaiting;
        }
        return 2L;
    });
}

long writeBo(boRecord *prec)
{
    dbCommon *common = reinterpret_cast<dbCommon *>(prec);
    guardedIo(common, WRITE_ALARM, "a write", [&] {
        TimerLink *link = linkOf(common);
        if (!link)
            return;
        if (link->item != Item::Reset && prec->val > 1) {
            // A switch is 0 or 1; anything else changes nothing.
            recGblSetSevr(common, WRITE_ALARM, INVALID_ALARM);
            tickwise::writeErrLine(std::string("devContextTimer: record ") + common->name + ": " +
                                   writtenValue(prec->val) + " refused (0 or 1); the timer is unchanged");
            return;
        }
        const bool on = prec->val != 0;
        unsigned int reached = 0;
        if (link->item == Item::Reset) {
            reached = ContextTimerMax::ResetByName(link->timerName);
        } else {
            // This write takes the place of a value given before iocInit.
            std::lock_guard<std::mutex> guard(givenLock);
            if (link->givenPending) {
                link->givenPending = false;
                --givenWaiting;
            }
            reached = writeSwitch(*link, on);
        }
        if (reached == 0)
            recGblSetSevr(common, WRITE_ALARM, INVALID_ALARM);
    });
    return 0;
}

void applyGivenAtInit()
{
    std::lock_guard<std::mutex> guard(givenLock);
    for (TimerLink *link : allLinks()) {
        if (link->givenPending && !link->valid) {
            // Its leader was refused: the record is in alarm, nothing waits.
            link->givenPending = false;
            --givenWaiting;
        }
        if (applyGivenLocked(*link))
            continue;
        bool watched = false;
        for (TimerLink *reader : allLinks()) {
            if (reader->own && reader->valid && reader->timerName == link->timerName) {
                reader->waitingSwitches.push_back(link);
                watched = true;
            }
        }
        if (watched)
            continue;
        link->givenPending = false;
        --givenWaiting;
        tickwise::writeErrLine(std::string("devContextTimer: record ") + link->record->name + ": no timer \"" +
                               link->timerName +
                               "\" exists at iocInit and no record of this device support reads that name, so "
                               "the value given before iocInit reaches no timer; write the record instead");
    }
}

void applyWaitingSwitches(const TimerLink &reader)
{
    if (reader.waitingSwitches.empty() || givenWaiting.load() == 0)
        return;
    std::lock_guard<std::mutex> guard(givenLock);
    for (TimerLink *link : reader.waitingSwitches)
        applyGivenLocked(*link);
}

std::string givenWaitingNote(const TimerLink &link)
{
    std::lock_guard<std::mutex> guard(givenLock);
    if (!link.givenPending)
        return std::string();
    return std::string("  (") + (link.givenValue ? "1" : "0") + " given before iocInit waits for the timer)";
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise
