// Internal to the device support "ContextTimer": the readings its input
// records show (devContextTimer.cpp says what a user sees of them).
//
// A record that reads for itself takes a new reading at each processing,
// under its reading's lock; its followers show that reading under the same
// lock, so that each sees it whole.  Nothing here takes a lock that a
// timed pass takes.
#ifndef INC_tickwise_TimerReading_H
#define INC_tickwise_TimerReading_H

#include <mutex>

#include <alarm.h>
#include <dbCommon.h>
#include <dbDefs.h>
#include <epicsTime.h>
#include <longinRecord.h>
#include <recGbl.h>

#include "HiResTime.h"
#include "TimerLink.h"
#include "TimerSnapshot.h"
#include "TimerSwitch.h"

namespace tickwise {
namespace device {
namespace contextTimer {

// Calls show(reading, link) with the reading the record shows, taken now
// if the record reads for itself; with the record in READ/INVALID instead
// when there is none.  The record's time stamp becomes the reading's when
// its TSE is -2.
template <typename Show>
void withReading(dbCommon *prec, Show show)
{
    TimerLink *link = linkOf(prec);
    if (!link)
        return;
    if (link->own)
        applyWaitingSwitches(*link);
    Source &source = *link->source;
    std::lock_guard<std::mutex> guard(source.lock);
    if (link->own) {
        source.failed = true;
        epicsTimeGetCurrent(&source.time);
        tickwise::device::takeSnapshot(link->timerName, source.snapshot);
        source.failed = false;
    }
    if (prec->tse == epicsTimeEventDeviceTime)
        prec->time = source.time;
    if (source.failed || source.snapshot.sequence == 0) {
        recGblSetSevr(prec, READ_ALARM, INVALID_ALARM);
        return;
    }
    show(source.snapshot, *link);
}

// Calls use(value, resetSeen) with the item's value for an input record,
// resetSeen telling a reset since the record last showed a value; puts the
// record in alarm instead when there is none to show.
template <typename Use>
void readValue(dbCommon *prec, Use use)
{
    withReading(prec, [&](const TimerSnapshot &snapshot, TimerLink &link) {
        double value = 0.0;
        if (!tickwise::device::itemValue(snapshot, link.item, HiResTicksPerSecond(), value)) {
            recGblSetSevr(prec, READ_ALARM, INVALID_ALARM);
            return;
        }
        // The number of readings goes on; its alarm says whether they found
        // the timer.
        if (link.item == Item::Snapshot && !snapshot.exists)
            recGblSetSevr(prec, READ_ALARM, INVALID_ALARM);
        const bool resetSeen = snapshot.resetEpoch != link.shownEpoch;
        link.shownEpoch = snapshot.resetEpoch;
        use(value, resetSeen);
        prec->udf = FALSE;
    });
}

// The highest alarm of the reading's records (devContextTimer.cpp's
// opening comment says which), put on the alarm record: its value the
// severity, its alarm that record's.
void showHighestAlarm(longinRecord *prec, const TimerSnapshot &snapshot, const TimerLink &link);

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise

#endif
