// Preloaded into tickwiseIoc: a conversion that throws, taking the place of
// libtickwise's for the whole process, as a clock that fails in some
// unforeseen way would.
#include "HiResTime.h"

#include <stdexcept>

extern "C" double HiResTicksToSeconds(t_HiResTime)
{
    throw std::runtime_error("no clock");
}
