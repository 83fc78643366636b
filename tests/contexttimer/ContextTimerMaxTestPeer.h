// Sets a record's count, to reach counts that billions of NewDur calls
// would take (ContextTimerMax names this struct its friend).
#pragma once

#include "ContextTimerMax.h"

struct ContextTimerMaxTestPeer {
    static void setCount(ContextTimerMax &rec, unsigned long long count) { rec.m_Home.count = count; }
};
