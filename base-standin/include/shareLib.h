/* Export markers for shared libraries built against this stand-in for EPICS
 * Base.  The library is compiled with hidden visibility by default, so every
 * symbol that IOC code may reach is marked with one of these. */
#ifndef INC_shareLib_H
#define INC_shareLib_H

#if defined(__GNUC__)
#  define epicsShareFunc __attribute__((visibility("default")))
#  define epicsShareClass __attribute__((visibility("default")))
#  define epicsShareExtern extern __attribute__((visibility("default")))
#  define epicsShareDef __attribute__((visibility("default")))
#else
#  define epicsShareFunc
#  define epicsShareClass
#  define epicsShareExtern extern
#  define epicsShareDef
#endif
#define epicsShareAPI

#endif /* INC_shareLib_H */
