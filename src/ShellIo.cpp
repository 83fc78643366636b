// Lines through the IOC shell's streams; see ShellIo.h.
#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>

#include <epicsStdio.h>

#include "ShellIo.h"

namespace tickwise {

namespace {

// Guards std::cout's format (see setCoutFormat).  Constant-initialised and
// never destroyed, so that it serves static destructors too.
std::mutex coutFormatLock;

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
    std::ios_base::fmtflags notation;
    std::streamsize digits;
    {
        std::lock_guard<std::mutex> guard(coutFormatLock);
        notation = std::cout.flags() & std::ios_base::floatfield;
        digits = std::cout.precision();
    }
    setf(notation, std::ios_base::floatfield);
    precision(digits);
}

LineStream::~LineStream() = default;

void setCoutFormat(std::ios_base::fmtflags flags, std::ios_base::fmtflags mask,
                   std::streamsize precision)
{
    std::lock_guard<std::mutex> guard(coutFormatLock);
    std::cout.setf(flags, mask);
    std::cout.precision(precision);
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
