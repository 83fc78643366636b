// The readings of the device support "ContextTimer" (templates, in
// TimerReading.h) and here the alarm that a longin "@alarm" shows for a
// leader and its followers.

// Record support is not used here; the typed table keeps Base 7.0.3.1's
// deprecation warnings for the untyped one out of the build.
#define USE_TYPED_RSET

#include "TimerReading.h"

#include <alarm.h>
#include <dbDefs.h>
#include <dbLock.h>
#include <recGbl.h>

namespace tickwise {
namespace device {
namespace contextTimer {

namespace {

bool isDistributionItem(Item item)
{
    return item == Item::P50 || item == Item::P90 || item == Item::P99 || item == Item::P999 ||
           item == Item::Hist || item == Item::HistLow;
}

}  // namespace

void showHighestAlarm(longinRecord *prec, const TimerSnapshot &snapshot, const TimerLink &link)
{
    dbCommon *self = reinterpret_cast<dbCommon *>(prec);
    const TimerLink *leader = link.leader ? link.leader : &link;
    epicsEnum16 severity = NO_ALARM;
    epicsEnum16 status = NO_ALARM;
    const unsigned long lockSet = dbLockGetLockId(self);
    auto consider = [&](const TimerLink &other) {
        if (&other == &link || !other.valid || !other.items->reads || other.item == Item::Alarm)
            return;
        if (isDistributionItem(other.item) && !snapshot.distributionOn)
            return;
        if (dbLockGetLockId(other.record) != lockSet)
            return;
        if (other.record->sevr > severity) {
            severity = other.record->sevr;
            status = other.record->stat;
        }
    };
    consider(*leader);
    for (const TimerLink *follower : leader->followers)
        consider(*follower);
    prec->val = severity;
    prec->udf = FALSE;
    if (severity != NO_ALARM)
        recGblSetSevr(self, status, severity);
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise
