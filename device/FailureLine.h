// Internal to tickwiseDevice: a record's read or write that throws, such as
// for lack of memory, and the one line that reports it.
#pragma once

#include <exception>

#include <alarm.h>
#include <dbCommon.h>
#include <recGbl.h>

namespace tickwise {
namespace device {

// Writes "<operation>: record <name>: <what> failed (<failure>); the record
// is INVALID until one succeeds" on the IOC shell's current error stream,
// built in a fixed buffer from the record's own name, so that it needs no
// allocation (the failure may be a lack of memory).  A line too long for
// the buffer is cut.  Never throws.
void writeRecordFailure(const char *operation, const dbCommon *prec, const char *what,
                        const char *failure) noexcept;

// Runs io for the record; whatever it throws puts the record in alarm
// (status, INVALID) and is reported by writeRecordFailure once until a run
// succeeds (failing says whether it was, and may be null).  Adds no
// allocation of its own to io's.  Never throws.
template <typename Io>
void guardedRecordIo(const char *operation, dbCommon *prec, epicsEnum16 status, const char *what,
                     bool *failing, Io io) noexcept
{
    const char *failure = nullptr;
    try {
        io();
        if (failing)
            *failing = false;
        return;
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    recGblSetSevr(prec, status, INVALID_ALARM);
    if (failing && *failing)
        return;
    if (failing)
        *failing = true;
    writeRecordFailure(operation, prec, what, failure);
}

}  // namespace device
}  // namespace tickwise
