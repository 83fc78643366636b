// Internal to the module, exported from libtickwise for its other
// libraries (record timing): the numeric arguments of the shell commands,
// read one way for all of them.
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

}  // namespace tickwise

#endif
