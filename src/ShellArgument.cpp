// The numeric arguments of the shell commands.
#include "ShellArgument.h"

#include <climits>

#include <epicsStdlib.h>

#include "ShellIo.h"

namespace tickwise {

bool readCountArgument(const char *command, const char *argument, const char *text, int fallback,
                       int &count) noexcept
{
    if (!text || !*text) {
        count = fallback;
        return true;
    }
    long value = 0;
    // Base 10: a leading zero is not octal, "0x" not hexadecimal.
    if (epicsParseLong(text, &value, 10, nullptr) == 0 && value >= 1 && value <= INT_MAX) {
        count = static_cast<int>(value);
        return true;
    }
    writeBadCount(command, argument, text);
    return false;
}

void writeBadCount(const char *command, const char *argument, const char *given) noexcept
{
    runGuarded(command, [&] {
        LineStream line;
        line << command << ": " << argument << " must be a whole number from 1 to " << INT_MAX << ", not \""
             << given << '"';
        writeErrLine(line.str());
    });
}

}  // namespace tickwise
