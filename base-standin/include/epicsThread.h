/* Thread services of libCom: only the sleep is used here. */
#ifndef INC_epicsThread_H
#define INC_epicsThread_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

epicsShareFunc void epicsThreadSleep(double seconds);

#ifdef __cplusplus
}
#endif

#endif /* INC_epicsThread_H */
