/* The IOC shell's standard streams, from libCom.
 *
 * While the shell runs a command whose output or errors it redirects (">",
 * "2>"), these return the redirection's stream for the thread running the
 * command; otherwise the process's stdout and stderr. */
#ifndef INC_epicsStdio_H
#define INC_epicsStdio_H

#include <stdio.h>

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc FILE *epicsGetStdout(void);
epicsShareFunc FILE *epicsGetStderr(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsStdio_H */
