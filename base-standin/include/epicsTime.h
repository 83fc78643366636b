/* The EPICS wall clock, as implemented by libCom.
 *
 * Only what this module uses is declared.  The layout and the set of
 * out-of-line members must match libCom exactly:
 *  - epicsTimeStamp is two unsigned 32-bit fields;
 *  - epicsTime holds two unsigned longs (seconds past the EPICS epoch of
 *    1990-01-01, nanoseconds) and must stay trivially copyable, because
 *    libCom returns it by value in registers (no user-declared copy
 *    operations or destructor here);
 *  - operator== is not exported by libCom and is defined inline.
 * epicsTime::getCurrent() throws if the system clock cannot be read;
 * epicsTimeGetCurrent() reports that as a non-zero status instead. */
#ifndef INC_epicsTime_H
#define INC_epicsTime_H

#include <stddef.h>
#include <time.h>

#include "epicsTypes.h"
#include "shareLib.h"

typedef struct epicsTimeStamp {
    epicsUInt32 secPastEpoch;
    epicsUInt32 nsec;
} epicsTimeStamp;

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; any other value leaves *pDest undefined. */
epicsShareFunc int epicsTimeGetCurrent(epicsTimeStamp *pDest);

/* *pLeft minus *pRight, in seconds.  Never throws. */
epicsShareFunc double epicsTimeDiffInSeconds(const epicsTimeStamp *pLeft,
                                             const epicsTimeStamp *pRight);

/* epicsTime::strftime on a stamp; 0, with the buffer's content undefined,
 * where that would throw. */
epicsShareFunc size_t epicsTimeToStrftime(char *pBuff, size_t bufLength, const char *pFormat,
                                          const epicsTimeStamp *pTS);

#ifdef __cplusplus
}

class epicsShareClass epicsTime {
public:
    /* The undefined time: 0 seconds, 0 ns.  Any two compare equal. */
    epicsTime();
    epicsTime(const epicsTimeStamp &ts);
    /* POSIX time; seconds before 1990 wrap the unsigned seconds field. */
    epicsTime(const struct timespec &ts);

    static epicsTime getCurrent();

    /* This time minus rhs, in seconds. */
    double operator-(const epicsTime &rhs) const;

    bool operator==(const epicsTime &rhs) const
    {
        return secPastEpoch == rhs.secPastEpoch && nSec == rhs.nSec;
    }
    bool operator!=(const epicsTime &rhs) const { return !(*this == rhs); }

    operator epicsTimeStamp() const;

    /* strftime() with the extension %0<n>f for n fractional digits. */
    size_t strftime(char *pBuff, size_t bufLength, const char *pFormat) const;

private:
    unsigned long secPastEpoch;
    unsigned long nSec;
};

#endif /* __cplusplus */

#endif /* INC_epicsTime_H */
