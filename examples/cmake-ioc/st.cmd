# Example startup script for tickwiseIoc: the clock and the context timers
# at work.  An IOC loads the module's tickwise.dbd; its generated
# registration has installed the commands used below before this runs.

# A raw reading of the time-stamp counter needs no calibration.
GetHiResTicks

# The first conversion in the process calibrates the counter against the
# EPICS clock: it blocks for about one second and prints the measured rate.
HiResTicksToSeconds 2000000000

# Compare the tick clock with the EPICS clock over two seconds.
testTimerAccuracy 2

# Time 1000 tick reads and 1000 passes of a scoped timer.  The first run
# creates the record "ContextTimerTest", which collects the timed passes.
testTimerOverhead 1000

# One line per record that has durations: all records, then one by name.
# The reports leave standard output in fixed notation with two decimals,
# which is how every later figure is printed.
ShowAllContextTimers
ShowContextTimer ContextTimerTest

# Disabled records are still reported but collect nothing; the count stays.
DisableAllContextTimers
testTimerOverhead 1000
ShowAllContextTimers
EnableAllContextTimers

# Reset empties every record; an empty record is not reported.
ResetAllContextTimers
ShowAllContextTimers

# Level 2 traces every conversion; 0 keeps only failures; 1 is the default.
var DEBUG_HI_RES_TIME 2
HiResTicksToSeconds 1000
var DEBUG_HI_RES_TIME 1
