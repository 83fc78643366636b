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

class ContextTimerMax;

namespace tickwise {

// Where a record keeps its links, name and name hash, as pointers to its
// members, which the record's unit (ContextTimerMax.cpp) defines: the
// registry reaches them knowing no more of a record than its name, and a
// walk reads them as it would the members themselves.
struct RegistryNode {
    // A record's links to its neighbours in one of the registry's two
    // doubly linked lists: all records, and the records of one bucket.
    typedef ContextTimerMax *ContextTimerMax::*Link;

    static Link Prev() { return prev; }
    static Link Next() { return next; }
    static Link PrevInBucket() { return prevInBucket; }
    static Link NextInBucket() { return nextInBucket; }

    static ContextTimerMax *NextOf(const ContextTimerMax &rec) { return rec.*next; }
    static ContextTimerMax *NextInBucketOf(const ContextTimerMax &rec) { return rec.*nextInBucket; }

    // The name is set by the record's construction and never changes; the
    // hash is the registry's to set, when it links the record.
    static const std::string &Name(const ContextTimerMax &rec) { return rec.*name; }
    static size_t NameHash(const ContextTimerMax &rec) { return rec.*nameHash; }
    static void SetNameHash(ContextTimerMax &rec, size_t hash) { rec.*nameHash = hash; }

private:
    static const Link prev;
    static const Link next;
    static const Link prevInBucket;
    static const Link nextInBucket;
    static const std::string ContextTimerMax::*const name;
    static size_t ContextTimerMax::*const nameHash;
};

}  // namespace tickwise

#endif
