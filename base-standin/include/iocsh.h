/* The IOC shell of libCom (EPICS Base 7.0.3.1 layout).
 *
 * Records passed to iocshRegister and iocshRegisterVariable are kept by
 * pointer for the rest of the process: give them static storage. */
#ifndef INC_iocsh_H
#define INC_iocsh_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    iocshArgInt,
    iocshArgDouble,
    iocshArgString,
    iocshArgPdbbase,
    iocshArgArgv,
    iocshArgPersistentString
} iocshArgType;

typedef union iocshArgBuf {
    int ival;
    double dval;
    char *sval;   /* null when the argument was left out */
    void *vval;
    struct {
        int ac;
        char **av;
    } aval;
} iocshArgBuf;

typedef struct iocshVarDef {
    const char *name;
    iocshArgType type;
    void *pval;
} iocshVarDef;

typedef struct iocshArg {
    const char *name;
    iocshArgType type;
} iocshArg;

typedef struct iocshFuncDef {
    const char *name;
    int nargs;
    const iocshArg * const *arg;
} iocshFuncDef;

typedef void (*iocshCallFunc)(const iocshArgBuf *argBuf);

epicsShareFunc void iocshRegister(const iocshFuncDef *piocshFuncDef,
                                  iocshCallFunc func);
/* Takes an array ended by an entry whose name is null. */
epicsShareFunc void iocshRegisterVariable(const iocshVarDef *piocshVarDef);
/* Runs a script, or the interactive shell when pathname is null. */
epicsShareFunc int iocsh(const char *pathname);
epicsShareFunc int iocshCmd(const char *cmd);

#ifdef __cplusplus
}
#endif

#endif /* INC_iocsh_H */
