#!../../../../bin/linux-x86_64/tickwiseExample

# Start from this folder:  cd examples/epics-build-ioc/iocBoot/ioctickwiseExample && ./st.cmd

< envPaths

cd "${TOP}"

## Register all support components
dbLoadDatabase "dbd/tickwiseExample.dbd"
tickwiseExample_registerRecordDeviceDriver pdbbase

## The self-test's timer as records tickwiseExample:ContextTimerTest:Count, ...
dbLoadRecords("db/contextTimer.db", "P=tickwiseExample:ContextTimerTest:,NAME=ContextTimerTest")

cd "${TOP}/examples/epics-build-ioc/iocBoot/${IOC}"
iocInit

## The clock: a raw reading, then the first conversion, which calibrates
## the counter against the EPICS clock (about one second).
GetHiResTicks
HiResTicksToSeconds 1000000000

## Cost of a clock read and of a timed scope; the second loop feeds the
## context timer "ContextTimerTest", which the report then lists.
testTimerOverhead 0
ShowAllContextTimers
