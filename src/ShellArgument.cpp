// The numeric arguments of the shell commands.
#include "ShellArgument.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <epicsStdlib.h>

#include "ShellIo.h"

namespace tickwise {

namespace {

bool isBlank(char c)
{
    // isspace is undefined for negative values other than EOF, and a byte above 0x7f is negative
    // where char is signed, hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether [first, end) is a decimal floating-point number and nothing else.
bool isDecimal(const char *first, const char *end)
{
    const char *i = first;
    if (i < end && (*i == '+' || *i == '-'))
        ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // fail.
    int digits = 0;
    while (i < end && isDigit(*i))
        ++i, ++digits;
    if (i < end && *i == '.') {
        ++i;
        while (i < end && isDigit(*i))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    // An exponent mark needs at least one digit after its optional sign: "1e+5" passes, "1e" and
    // "1e+" do not.
    if (i < end && (*i == 'e' || *i == 'E')) {
        ++i;
        if (i < end && (*i == '+' || *i == '-'))
            ++i;
        if (i == end || !isDigit(*i))
            return false;
        while (i < end && isDigit(*i))
            ++i;
    }
    return i == end;
}

}  // namespace

DecimalText readDecimal(const char *text) noexcept
{
    DecimalText reading = {DecimalText::NotANumber, 0.0};
    if (!text)
        return reading;
    const char *first = text;
    const char *end = text + std::strlen(text);
    while (first < end && isBlank(*first))
        ++first;
    while (end > first && isBlank(end[-1]))
        --end;
    if (first == end)
        return reading;
    // strtod stops at the trailing blanks, which were trimmed above.
    char *stop = nullptr;
    // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
    // taken for this number's.
    errno = 0;
    const double value = std::strtod(first, &stop);
    // Anything left over refuses the whole text: "1.5 s" stops after 1.5 and yields NotANumber
    // with value 0.0.
    if (stop != end)
        return reading;
    reading.value = value;
    // The order decides the kind. "1e999" also converts to infinity, but it is spelled as a
    // decimal and so becomes OutOfRange; "inf" becomes Infinite, and "0x10" becomes NotDecimal
    // with value 16.
    if (std::isnan(value))
        reading.kind = DecimalText::NaN;
    else if (!isDecimal(first, end))
        reading.kind = std::isinf(value) ? DecimalText::Infinite : DecimalText::NotDecimal;
    else if (errno == ERANGE)
        reading.kind = DecimalText::OutOfRange;
    else
        reading.kind = DecimalText::Decimal;
    return reading;
}

bool readCountArgument(const char *command, const char *argument, const char *text, int fallback,
                       int &count) noexcept
{
    // The fallback is stored as given, without the range check below.
    if (!text || !*text) {
        count = fallback;
        return true;
    }
    // Parsed as long so that the limit is tested before narrowing to int; 0 and 2147483648 are
    // both refused.
    long value = 0;
    // Base 10: a leading zero is not octal, "0x" not hexadecimal.
    if (epicsParseLong(text, &value, 10, nullptr) == 0 && value >= 1 && value <= INT_MAX) {
        count = static_cast<int>(value);
        return true;
    }
    // On this path count keeps the caller's old value.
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
