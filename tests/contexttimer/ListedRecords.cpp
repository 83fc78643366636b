// A shared library, preloaded into tickwiseIoc, with records in every state
// the list shows: with durations and empty, enabled and disabled, with the
// distribution on and off, two of one name, and names with blanks.  Like
// the record holder of ../lifecycle it is linked without libtickwise.
#include "ContextTimerMax.h"

namespace {

ContextTimerMax pollLoop("pollLoop");
ContextTimerMax lateTimer("late timer");
ContextTimerMax stopped("stopped");
ContextTimerMax spread("spread");
ContextTimerMax firstTwin("twin");
ContextTimerMax secondTwin("twin");
ContextTimerMax trailingBlank("readAdc ");

void feed(ContextTimerMax &record, int times)
{
    for (int i = 0; i < times; ++i)
        record.NewDur(1000);
}

struct Feed {
    Feed()
    {
        feed(pollLoop, 15);
        feed(stopped, 4);
        stopped.Disable();
        spread.EnableDistribution();
        feed(spread, 7);
        feed(firstTwin, 1);
    }
} fed;

}  // namespace
