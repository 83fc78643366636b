/* libCom's generic name registry: tables told apart by an ID address. */
#ifndef INC_registry_H
#define INC_registry_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero on success, 0 if the name is already taken in that table. */
epicsShareFunc int registryAdd(void *registryID, const char *name, void *data);
/* A null registryID looks the name up among the process's dynamic symbols. */
epicsShareFunc void *registryFind(void *registryID, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* INC_registry_H */
