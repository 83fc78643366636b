// The floor of a conversion: an exported function of a shared library,
// called through the procedure linkage table as an IOC calls
// HiResTicksToSeconds, that does nothing but the one division.
#include "CallFloor.h"

double benchFloorRate = 2.5e9;

double BenchFloorDivide(long long ticks)
{
    return static_cast<double>(ticks) / benchFloorRate;
}
