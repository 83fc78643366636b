// Lines through the IOC shell's streams; see ShellIo.h.
#include <cstdio>
#include <iostream>
#include <locale>

#include <epicsStdio.h>

#include "ShellIo.h"

namespace tickwise {

namespace {

void writeLine(FILE *stream, const std::string &text)
{
    const std::string line = text + '\n';
    fwrite(line.data(), 1, line.size(), stream);
    fflush(stream);
}

}  // namespace

LineStream::LineStream()
{
    imbue(std::locale::classic());
    setf(std::cout.flags() & std::ios_base::floatfield, std::ios_base::floatfield);
    precision(std::cout.precision());
}

void writeOutLine(const std::string &text)
{
    writeLine(epicsGetStdout(), text);
}

void writeErrLine(const std::string &text)
{
    writeLine(epicsGetStderr(), text);
}

void reportFailure(const char *operation, const char *what) noexcept
{
    // Built without allocating, since the failure may be a lack of memory.
    FILE *stream = epicsGetStderr();
    fprintf(stream, "%s: failed (%s)\n", operation, what);
    fflush(stream);
}

}  // namespace tickwise
