/* Thread services of libCom: the sleep, and the calling thread's name. */
#ifndef INC_epicsThread_H
#define INC_epicsThread_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsThreadSleep(double seconds);
epicsShareFunc const char *epicsThreadGetNameSelf(void);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsThread_H */
