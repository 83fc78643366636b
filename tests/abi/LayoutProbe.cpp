// Compiled with full debug information and never linked: its object file
// describes the public classes exactly as a caller's compiler lays them out
// from the installed headers, for check_layout.py to read.
#include <ContextTimer.h>
#include <ContextTimerMax.h>
#include <DurationDistribution.h>
