/* Exported addresses that an IOC's generated registration code reaches by
 * name: pvar_<type>_<name> for variables, pvar_func_<name> for registrars.
 * Each has C linkage and is set by static initialisation. */
#ifndef INC_epicsExport_H
#define INC_epicsExport_H

#include "shareLib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*REGISTRAR)(void);

#ifdef __cplusplus
}
#  define EPICS_EXPORT_C_BEGIN extern "C" {
#  define EPICS_EXPORT_C_END }
#else
#  define EPICS_EXPORT_C_BEGIN
#  define EPICS_EXPORT_C_END
#endif

#define EPICS_EXPORT_POBJ(typ, obj) pvar_ ## typ ## _ ## obj
#define EPICS_EXPORT_PFUNC(fun) EPICS_EXPORT_POBJ(func, fun)

#define epicsExportAddress(typ, obj) \
    EPICS_EXPORT_C_BEGIN epicsShareExtern typ *EPICS_EXPORT_POBJ(typ, obj); EPICS_EXPORT_C_END \
    epicsShareDef typ *EPICS_EXPORT_POBJ(typ, obj) = (typ *) (char *) &obj

#define epicsExportRegistrar(fun) \
    EPICS_EXPORT_C_BEGIN epicsShareExtern REGISTRAR EPICS_EXPORT_PFUNC(fun); EPICS_EXPORT_C_END \
    epicsShareDef REGISTRAR EPICS_EXPORT_PFUNC(fun) = (REGISTRAR) &fun

/* Needs registryFunction.h. */
#define epicsRegisterFunction(fun) \
    static void register_func_ ## fun(void) \
    { \
        registryFunctionAdd(#fun, (REGISTRYFUNCTION) fun); \
    } \
    epicsExportRegistrar(register_func_ ## fun)

#endif /* INC_epicsExport_H */
