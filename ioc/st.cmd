# Example startup script for tickwiseIoc.
# Read the time-stamp counter: no calibration needed for a raw reading.
GetHiResTicks
# The first conversion calibrates against the EPICS clock (about 1 s).
HiResTicksToSeconds 2000000000
