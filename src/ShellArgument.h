// Internal to the module, exported from libtickwise for its other
// libraries (the device support, record timing): the numeric arguments of
// the shell commands and the templates' macros, read one way for all.
#ifndef INC_tickwise_ShellArgument_H
#define INC_tickwise_ShellArgument_H

#include <shareLib.h>

namespace tickwise {

// A count argument as the shell gives it (a string, so that a bad one is
// named as typed): absent or empty gives fallback; otherwise what
// epicsParseLong reads in base 10, whole, with blanks (isspace) allowed
// around it on both sides alike, from 1 to the largest int.  Anything else
// (no digits, other text, a sign below 1, out of range) gets the line of
// writeBadCount and false, with count unchanged.  Never throws.
epicsShareFunc bool readCountArgument(const char *command, const char *argument, const char *text, int fallback,
                                      int &count) noexcept;

// The one line for a count that is not one, on the error stream:
//   COMMAND: ARGUMENT must be a whole number from 1 to 2147483647, not "GIVEN"
// Never throws.
epicsShareFunc void writeBadCount(const char *command, const char *argument, const char *given) noexcept;

// What the text of a number reads as, blanks (isspace) allowed around it
// on both sides alike: the kind, and the value that strtod reads where it
// reads one (NaN, infinity and a value out of range included, so that a
// caller with a range can name it).  Decimal only: a sign, digits with at
// most one point (a digit on at least one side) and an exponent of a sign
// and digits; hexadecimal is NotDecimal.  Never throws.
struct DecimalText {
    enum Kind {
        Decimal,     // finite, within a double's range: value
        NotANumber,  // empty, or no number, or other text beside one
        NaN,         // "nan" and its like
        Infinite,    // "inf", "infinity", signed
        NotDecimal,  // a number strtod reads that is not decimal ("0x10")
        OutOfRange   // too large or too small for a double
    };
    Kind kind;
    double value;
};
epicsShareFunc DecimalText readDecimal(const char *text) noexcept;

}  // namespace tickwise

#endif
