// The IOC's function registry, kept in a table of libCom's generic registry.
// EPICS Base keeps this in its database library, which is not installed
// here; a build against a full EPICS Base uses that one instead.  Lookups
// behave as Base's do, so code tested here behaves the same in a real IOC.
#include "registry.h"
#include "registryFunction.h"

namespace {
// Only the address matters: it names the table inside libCom's registry.
char functionTableId;
}

extern "C" int registryFunctionAdd(const char *name, REGISTRYFUNCTION func)
{
    // Base's registry would hash a null name; refuse it instead.
    if (!name || !func)
        return 0;
    return registryAdd(&functionTableId, name, reinterpret_cast<void *>(func));
}

extern "C" REGISTRYFUNCTION registryFunctionFind(const char *name)
{
    if (!name)
        return 0;
    void *found = registryFind(&functionTableId, name);
    if (!found) {
        // A name never registered is looked up among the process's dynamic
        // symbols (the generic registry's table 0) and kept when found.
        found = registryFind(0, name);
        if (found)
            registryAdd(&functionTableId, name, found);
    }
    return reinterpret_cast<REGISTRYFUNCTION>(found);
}
