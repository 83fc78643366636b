// A shared library, preloaded into tickwiseIoc, with a record of each name
// of RoundTripNames.h; record i has i + 1 durations.  Like ListedRecords
// it is linked without libtickwise.
#include "ContextTimerMax.h"
#include "FeedRecord.h"
#include "RoundTripNames.h"

#include <memory>
#include <vector>

namespace {

struct RoundTripRecords {
    RoundTripRecords()
    {
        const std::vector<roundTripNames::Name> &names = roundTripNames::all();
        for (size_t i = 0; i < names.size(); ++i) {
            records.emplace_back(new ContextTimerMax(names[i].name.c_str()));
            feedRecord(*records.back(), static_cast<int>(i) + 1, 1000);
        }
    }
    std::vector<std::unique_ptr<ContextTimerMax>> records;
} roundTripRecords;

}  // namespace
