// Internal to the device support "ContextTimer" (docs/pvs-and-templates.md
// describes the links as its users see them): what one record reads or
// writes, parsed from its link and info tags when the record is
// initialised, and the table of every record of the support.  A record's
// TimerLink is made by initRecord from its init_record; its ties to its
// leader and followers are complete once resolveLeaders has run, after
// every record's init_record and before the first scan.
#ifndef INC_tickwise_TimerLink_H
#define INC_tickwise_TimerLink_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dbCommon.h>
#include <epicsTime.h>
#include <epicsTypes.h>
#include <link.h>

#include "DeviceLink.h"
#include "FailureLine.h"
#include "TimerSnapshot.h"

namespace tickwise {
namespace device {
namespace contextTimer {

// The items a record type takes, the link's first word.
struct RecordItems {
    const char *recordType;
    ItemList<Item> items;
    bool reads;  // whether its records take readings of the timer
};

extern const RecordItems aiList;
extern const RecordItems longinList;
extern const RecordItems biList;
extern const RecordItems waveformList;
extern const RecordItems lsiList;
extern const RecordItems boList;

// A reading, the one its taker and its followers show.
struct Source {
    std::mutex lock;
    TimerSnapshot snapshot;
    epicsTimeStamp time = epicsTimeStamp();
    bool failed = false;  // the last reading threw; nothing to show
};

// What one record reads or writes, from its link and info tags at iocInit.
struct TimerLink {
    dbCommon *record = nullptr;
    const RecordItems *items = nullptr;
    const char *itemText = "";
    bool valid = false;
    Item item = Item::Count;
    std::string timerName;
    std::string leaderName;     // tickwise:follows, or empty
    TimerLink *leader = nullptr;
    std::unique_ptr<Source> own;  // for a record that reads for itself
    Source *source = nullptr;
    unsigned long shownEpoch = 0;
    bool failing = false;  // a failure was reported and has not cleared
    // A switch given a value before iocInit, until that value reaches a
    // timer or a write takes its place; guarded by the switches' lock
    // (TimerSwitch.h).
    bool givenPending = false;
    bool givenValue = false;
    // For a record that reads for itself: the switches of its timer's name
    // whose value still waited at iocInit; written only during iocInit.
    std::vector<TimerLink *> waitingSwitches;
    // For a leader: the records that follow it; written only during iocInit.
    std::vector<TimerLink *> followers;
};

// Every record of this support, in the order of their initialisation;
// written only during iocInit.
std::vector<TimerLink *> &allLinks();

// The value of the record's info tag, or empty.
std::string infoOf(const dbCommon *prec, const char *tag);

// Whether a text from dbLoadRecords still holds a macro it did not expand.
bool hasUnexpandedMacro(const std::string &text);

// The record's TimerLink, parsed from link (its INP or OUT) and its info
// tags, put into its dpvt and appended to allLinks(); what is wrong with
// it is reported, and the link left invalid.  recordProblem: what is wrong
// with the record itself, or null.
TimerLink *initRecord(dbCommon *prec, const DBLINK &link, const RecordItems &items,
                      const char *recordProblem = nullptr);

// After every record is initialised: each follower finds its leader.
void resolveLeaders();

// Empty when the link is sound, otherwise what is wrong with it; the item
// and name it gives are put into parsed.  A record that follows another
// may leave out the name.  Reads the link alone, without the record.
std::string parseLink(const DBLINK &link, const RecordItems &items, bool follows, TimerLink &parsed);

// What is wrong with a link whose name does not match the name it was
// loaded with (the tickwise:name tag), or empty.
std::string nameProblem(const std::string &linkName, const std::string &loadedName);

// What a stringin "@maxtime NAME" shows (devContextTimerMaxTime.cpp): the
// moment of the maximum of the first timer named timerName.
struct MaxTimeLink {
    bool valid = false;
    bool failing = false;  // a failed read was reported and has not cleared
    std::string timerName;
};

// Empty when the stringin's link is sound, otherwise what is wrong with it.
std::string parseMaxTimeLink(const DBLINK &link, MaxTimeLink &parsed);

// The record's TimerLink if it is usable; otherwise null, with the record
// in LINK/INVALID.
inline TimerLink *linkOf(dbCommon *prec)
{
    return device::linkOf<TimerLink>(prec);
}

// Runs io for the record; whatever it throws puts the record in alarm with
// status, and is reported, naming the record, once until a run succeeds,
// in a line that needs no allocation.
template <typename Io>
void guardedIo(dbCommon *prec, epicsEnum16 status, const char *what, Io io) noexcept
{
    TimerLink *link = static_cast<TimerLink *>(prec->dpvt);
    tickwise::device::guardedRecordIo("devContextTimer", prec, status, what, link ? &link->failing : nullptr,
                                      io);
}

}  // namespace contextTimer
}  // namespace device
}  // namespace tickwise

#endif
