// Built with a folder of "own" EPICS headers on the include path, whose
// epicsTime.h marks that it was read and then reads the next one: the
// package's headers must take this one, not their own copy.
#include <HiResTime.h>

#ifndef TICKWISE_OWN_EPICS_TIME_H
#error "the package's EPICS declarations came before the project's own epicsTime.h"
#endif

int main()
{
    return GetHiResTicks() > 0 ? 0 : 1;
}
