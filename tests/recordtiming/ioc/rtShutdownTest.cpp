// Record timing through an IOC's whole life under Base's test harness:
// the refusals before and after iocInit, timed processing, iocShutdown
// (on Bases whose harness shuts the IOC down), the database freed, and
// the report afterwards, which must not reach a freed record.
#include <cstdio>

#include <dbAccess.h>
#include <dbUnitTest.h>
#include <epicsUnitTest.h>
#include <epicsVersion.h>
#include <testMain.h>

#include "RecordTiming.h"

extern "C" int rtHarness_registerRecordDeviceDriver(struct dbBase *pdbbase);

MAIN(rtShutdownTest)
{
    testPlan(7);
    testdbPrepare();
    testdbReadDatabase("rtHarness.dbd", nullptr, nullptr);
    rtHarness_registerRecordDeviceDriver(pdbbase);
    testdbReadDatabase("recordTiming.db", nullptr, nullptr);
    testOk(TimeRecordProcessing("") != 0, "an empty glob is refused");
    testOk(TimeRecordProcessing(nullptr) != 0, "no glob is refused");
    testOk(TimeRecordProcessing("chain:*") == 0, "a glob before iocInit is taken");
    testIocInitOk();
    testOk(RecordTimingCount() == 3, "the chain's three records are timed (%lu)", RecordTimingCount());
    testOk(TimeRecordProcessing("spin:*") != 0, "a glob after iocInit is refused");
    testOk(RecordTimingCount() == 3, "and changes nothing (%lu)", RecordTimingCount());
    testdbPutFieldOk("chain:lead.PROC", DBF_LONG, 1);
    testIocShutdownOk();
    testdbCleanup();
    // The database is gone; the timers and their copies stay.
    ShowRecordProcessing(5);
    return testDone();
}
