// Feeds a record of a preloaded record library the same duration a number
// of times.
#pragma once

#include "ContextTimerMax.h"

inline void feedRecord(ContextTimerMax &record, int times, t_HiResTime ticks)
{
    for (int i = 0; i < times; ++i)
        record.NewDur(ticks);
}
