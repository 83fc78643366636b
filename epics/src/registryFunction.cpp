// The IOC's function registry, kept in a table of libCom's generic registry.
// EPICS Base keeps this in its database library, which is not installed
// here; a build against a full EPICS Base uses that one instead.
#include "registry.h"
#include "registryFunction.h"

namespace {
// Only the address matters: it names the table inside libCom's registry.
char functionTableId;
}

extern "C" int registryFunctionAdd(const char *name, REGISTRYFUNCTION func)
{
    if (!name || !func)
        return 0;
    return registryAdd(&functionTableId, name, reinterpret_cast<void *>(func));
}

extern "C" REGISTRYFUNCTION registryFunctionFind(const char *name)
{
    if (!name)
        return 0;
    return reinterpret_cast<REGISTRYFUNCTION>(registryFind(&functionTableId, name));
}
