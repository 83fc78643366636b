// Internal to libtickwise, and not exported from it: all the registry
// knows of a record.  The dependency runs one way: the record, its
// by-name and registry-wide operations and the reports (ContextTimerMax.cpp,
// ContextTimerReports.cpp, ContextTimerProfile.cpp, ContextTimerSnapshot.cpp)
// use the registry (ContextTimerRegistry.h); the registry holds records as
// nodes of its lists, through this view of their links, name and name hash
// alone, and calls no operation of theirs.  The figures of a record and
// their copy are the record's own (ContextTimerFigures.h).
#ifndef INC_tickwise_ContextTimerRegistryNode_H
#define INC_tickwise_ContextTimerRegistryNode_H

#include <cstddef>
#include <string>

#include "ContextTimerMax.h"

namespace tickwise {

struct RegistryNode {
    // A record's links to its neighbours in one of the registry's two
    // doubly linked lists: all records, and the records of one bucket.
    typedef ContextTimerMax *ContextTimerMax::*Link;

    static Link Prev() { return &ContextTimerMax::m_pPrev; }
    static Link Next() { return &ContextTimerMax::m_pNext; }
    static Link PrevInBucket() { return &ContextTimerMax::m_pPrevInBucket; }
    static Link NextInBucket() { return &ContextTimerMax::m_pNextInBucket; }

    static ContextTimerMax *NextOf(const ContextTimerMax &rec) { return rec.m_pNext; }
    static ContextTimerMax *NextInBucketOf(const ContextTimerMax &rec) { return rec.m_pNextInBucket; }

    // The name is set by the record's construction and never changes; the
    // hash is the registry's to set, when it links the record.
    static const std::string &Name(const ContextTimerMax &rec) { return rec.m_ContextName; }
    static size_t NameHash(const ContextTimerMax &rec) { return rec.m_NameHash; }
    static void SetNameHash(ContextTimerMax &rec, size_t nameHash) { rec.m_NameHash = nameHash; }
};

}  // namespace tickwise

#endif
