#include "FailureLine.h"

#include <cstdio>

#include <epicsStdio.h>

void tickwise::device::writeRecordFailure(const char *operation, const dbCommon *prec, const char *what,
                                          const char *failure) noexcept
{
    // A record's name (61 characters at most) and a short reason fit; a
    // longer line is cut, keeping its newline.
    char line[512];
    const int length = std::snprintf(line, sizeof line,
                                     "%s: record %s: %s failed (%s); the record is INVALID until one succeeds\n",
                                     operation, prec->name, what, failure ? failure : "unknown exception");
    if (length < 0)
        return;
    if (static_cast<size_t>(length) >= sizeof line)
        line[sizeof line - 2] = '\n';
    FILE *stream = epicsGetStderr();
    std::fputs(line, stream);
    std::fflush(stream);
}
