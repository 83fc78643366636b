/*
 * Declares the division-only call with C linkage, keeping its name unmangled.
 */
#ifndef TICKWISE_BENCH_CALL_FLOOR_H
#define TICKWISE_BENCH_CALL_FLOOR_H

extern "C" __attribute__((visibility("default"))) double BenchFloorDivide(long long ticks);

#endif
