// Preloaded into tickwiseIoc: static records with names that are awkward
// to type at the IOC shell (empty, with blanks and quotes, 10,000
// characters long), each fed a few durations at load so that the reports
// list them.
#include "ContextTimerMax.h"

#include "OddNames.h"

#include <memory>
#include <vector>

namespace {

struct OddNameRecords {
    OddNameRecords()
    {
        const std::vector<std::string> &names = oddNames::all();
        for (size_t i = 0; i < names.size(); ++i) {
            records.emplace_back(new ContextTimerMax(names[i].c_str()));
            for (size_t n = 0; n <= i; ++n)
                records.back()->NewDur(1000);
        }
    }
    std::vector<std::unique_ptr<ContextTimerMax>> records;
} oddNameRecords;

}  // namespace
