/* The part of libCom's number parsing that the library uses, declared for
 * the stand-in build; Debian's libCom defines it. */
#ifndef INC_epicsStdlib_H
#define INC_epicsStdlib_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a long in base (0: by its prefix) from str, blanks before and
 * after it skipped; 0 when it read one, a status otherwise.  With units
 * null, text after the number is a failure. */
epicsShareFunc int epicsParseLong(const char *str, long *to, int base, char **units);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsStdlib_H */
