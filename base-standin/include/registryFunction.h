/* The IOC's function registry: functions found by name at run time. */
#ifndef INC_registryFunction_H
#define INC_registryFunction_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*REGISTRYFUNCTION)(void);

/* Non-zero on success, 0 if the name is already registered.  Base's own
   registry does not accept a null name. */
epicsShareFunc int registryFunctionAdd(const char *name, REGISTRYFUNCTION func);
/* A name never registered is looked up among the process's dynamic symbols
   and kept when found; null when neither has it. */
epicsShareFunc REGISTRYFUNCTION registryFunctionFind(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* INC_registryFunction_H */
