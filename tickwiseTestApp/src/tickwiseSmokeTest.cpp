// The library as an IOC built with the EPICS build system links it: the
// clock reads and calibrates, a record collects timed scopes, and the
// shell commands exist once registered.
#include <epicsUnitTest.h>
#include <iocsh.h>
#include <testMain.h>

#include "ContextTimer.h"
#include "ContextTimerMax.h"
#include "HiResTime.h"

MAIN(tickwiseSmokeTest)
{
    testPlan(7);
    DEBUG_HI_RES_TIME = 0;

    const t_HiResTime first = GetHiResTicks();
    const t_HiResTime second = GetHiResTicks();
    testOk(first > 0 && second > first, "the tick counter runs (%lld, %lld)",
           static_cast<long long>(first), static_cast<long long>(second));

    testOk1(HiResTicksToSeconds(0) == 0.0);
    const double rate = HiResTicksPerSecond();
    testOk(rate > 1e8 && rate < 1e11, "calibrated rate %g ticks/s", rate);
    const double oneSecond = HiResTicksToSeconds(static_cast<t_HiResTime>(rate));
    testOk(oneSecond > 0.999999 && oneSecond < 1.000001, "rate ticks convert to %.9f s", oneSecond);

    ContextTimerMax record("smokeRecord");
    for (int i = 0; i < 3; ++i) {
        ContextTimer timer(record);
    }
    testOk(record.GetCount() == 3, "3 timed scopes give count %u", record.GetCount());
    testOk(record.GetDurMin() >= 0 && record.GetDurMin() <= record.GetDurMax(),
           "minimum %lld <= maximum %lld", static_cast<long long>(record.GetDurMin()),
           static_cast<long long>(record.GetDurMax()));

    GetHiResTicksRegister();
    testOk1(iocshCmd("GetHiResTicks") == 0);

    return testDone();
}
