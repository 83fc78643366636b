#!/usr/bin/env python3
"""Prints the cost ratios of one tickwiseBench run, with PASS/FAIL beside
each target, from the run's JSON (written with --benchmark_out).

Every figure is the median over the run's repetitions; every ratio is taken
between two medians of that same run.  Exit status 1 when a target fails.

    ratios.py RESULTS.json [MORE_RESULTS.json ...] [--markdown]

Several runs' results (tickwiseBench's, tickwisePassBuiltIn's) make one
table; the context is the first run's.
"""
import json
import os
import re
import sys


def load(paths):
    """The medians and CVs of every run named, the context of the first."""
    medians, cvs, context = {}, {}, None
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or data["context"]
        add_aggregates(data, medians, cvs)
    return context, medians, cvs


def add_aggregates(data, medians, cvs):
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        # A benchmark with repetitions of its own is named with them.
        name = re.sub(r"/repeats:\d+", "", b["run_name"])
        if b["aggregate_name"] == "median":
            medians[name] = b
        elif b["aggregate_name"] == "cv":
            cvs[name] = b


def to_ns(b, key="real_time"):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b[key] * scale


class Report:
    def __init__(self, medians, cvs):
        self.medians, self.cvs = medians, cvs
        self.rows = []
        self.failed = 0
        self.missing = []

    def get(self, name):
        if name not in self.medians:
            self.missing.append(name)
            return None
        return self.medians[name]

    def cv(self, *names):
        vals = [self.cvs[n]["real_time"] for n in names if n in self.cvs]
        return max(vals) * 100.0 if vals else float("nan")

    def median_noise(self, *names):
        """The standard error of a median of n repetitions, about
        1.25 CV / sqrt(n), the largest of those named, as text."""
        worst, reps = 0.0, 0
        for n in names:
            if n in self.cvs:
                count = self.cvs[n].get("repetitions", 1)
                noise = 1.2533 * self.cvs[n]["real_time"] * 100.0 / max(count, 1) ** 0.5
                if noise >= worst:
                    worst, reps = noise, count
        return "noise of the medians %.1f %% (%d repetitions)" % (worst, reps)

    def add(self, label, value, target=None, detail="", spread=float("nan"), verdict=None):
        if verdict is None:
            if target is None:
                verdict = "info"
            else:
                op, limit = target
                ok = value <= limit if op == "<=" else value >= limit
                verdict = "PASS" if ok else "FAIL"
        if verdict == "FAIL":
            self.failed += 1
        tgt = "%s %.2f" % target if target else ""
        self.rows.append((label, "%.3f" % value, tgt, verdict, spread, detail))

    def time_ratio(self, label, num, den, target=None):
        a, b = self.get(num), self.get(den)
        if a is None or b is None:
            return
        na, nb = to_ns(a), to_ns(b)
        self.add(label, na / nb, target, "%.2f ns / %.2f ns" % (na, nb), self.cv(num, den))

    def paired_ratio(self, label, name, target=None):
        """A ratio measured in alternating rounds (bench/PairedRatio.h):
        the median over the repetitions of each repetition's median."""
        b = self.get(name)
        if b is None:
            return
        spread = self.cvs[name].get("ratio", float("nan")) * 100.0 if name in self.cvs else float("nan")
        self.add(label, b["ratio"], target, "%.2f ns / %.2f ns, paired rounds" % (b["a_ns"], b["b_ns"]),
                 spread)

    def rate_ratio(self, label, num, den, target=None, verdict=None, note=""):
        a, b = self.get(num), self.get(den)
        if a is None or b is None:
            return
        ra, rb = a["items_per_second"], b["items_per_second"]
        detail = "%.3g/s / %.3g/s%s" % (ra, rb, note)
        self.add(label, ra / rb, target, detail, self.cv(num, den), verdict)

    def item_ratio(self, label, num, den, target=None, verdict=None, note=""):
        """The cost per item (over all threads) of num over den's."""
        a, b = self.get(num), self.get(den)
        if a is None or b is None:
            return
        na, nb = 1e9 / a["items_per_second"], 1e9 / b["items_per_second"]
        detail = "%.2f ns / %.2f ns per item%s" % (na, nb, note)
        self.add(label, na / nb, target, detail, self.cv(num, den), verdict)

    def spread_ratio(self, label, names, target=None, key="real_time"):
        """The dearest of the benchmarks over the cheapest, by time per
        iteration (by time per item when key is "items")."""
        found = [(n, self.get(n)) for n in names]
        if any(b is None for _, b in found):
            return
        cost = [(1e9 / b["items_per_second"] if key == "items" else to_ns(b), n) for n, b in found]
        (lo, lo_name), (hi, hi_name) = min(cost), max(cost)
        self.add(label, hi / lo, target, "%.2f ns (%s) / %.2f ns (%s)" % (hi, hi_name, lo, lo_name),
                 self.cv(*names))

    def growth_ratio(self, label, grown, floor, target=None):
        """How much more the cost per item of grown = (large, small) grows
        than that of floor = (large, small): the ratio of their ratios."""
        found = [self.get(n) for n in grown + floor]
        if any(b is None for b in found):
            return
        per = [1e9 / b["items_per_second"] for b in found]
        g, f = per[0] / per[1], per[2] / per[3]
        self.add(label, g / f, target, "%.2fx / %.2fx" % (g, f), self.cv(*(grown + floor)))

    def scaling_ratio(self, label, ours, peer, target=None):
        """How ours = (many threads, one thread) scales against peer: the
        ratio of their throughput ratios."""
        found = [self.get(n) for n in ours + peer]
        if any(b is None for b in found):
            return
        rate = [b["items_per_second"] for b in found]
        g, f = rate[0] / rate[1], rate[2] / rate[3]
        self.add(label, g / f, target, "%.2fx / %.2fx" % (g, f), self.cv(*(ours + peer)))

    def absolute(self, label, name, unit_ns, target=None, counter=None):
        """One median in units of unit_ns nanoseconds (or one of its
        counters, as it is), against a target of its own."""
        b = self.get(name)
        if b is None:
            return
        value = b[counter] if counter else to_ns(b) / unit_ns
        self.add(label, value, target, name, self.cv(name))

    def per_item(self, label, name, den=None):
        a = self.get(name)
        if a is None:
            return
        ns = 1e9 / a["items_per_second"]
        self.add(label + ", ns per record", ns, None, "", self.cv(name))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    markdown = "--markdown" in argv
    context, medians, cvs = load([a for a in argv[1:] if a != "--markdown"])
    r = Report(medians, cvs)
    cores = int(context.get("hardware_threads") or context.get("num_cpus") or os.cpu_count())
    # The rows of 8 threads are judged only where the run had 8 processors
    # to put them on.
    allowed = int(context.get("cpus_allowed") or cores)

    r.time_ratio("GetHiResTicks / bare RDTSC", "BM_GetHiResTicks", "BM_BareRdtsc", ("<=", 1.05))
    r.time_ratio("ContextTimer enabled / floor", "BM_ContextTimerEnabled", "BM_FloorPass", ("<=", 1.15))
    r.time_ratio("steady_clock pattern / ContextTimer enabled", "BM_SteadyClockPass",
                 "BM_ContextTimerEnabled", (">=", 2.0))
    r.time_ratio("ContextTimer disabled / enabled", "BM_ContextTimerDisabled",
                 "BM_ContextTimerEnabled", ("<=", 0.10))
    r.time_ratio("HiResTicksToSeconds / GetHiResTicks", "BM_HiResTicksToSeconds",
                 "BM_GetHiResTicks", ("<=", 0.25))
    # Judged on paired rounds (PairedRatio.h), as the targets below of a
    # change against the code it changes; the separate benchmarks beside.
    r.paired_ratio("pass, distribution on / off", "BM_PairedPassDistributionOnOff/iterations:1",
                   ("<=", 1.40))
    r.time_ratio("pass, distribution on / off, separate benchmarks", "BM_PassDistributionOn",
                 "BM_PassDistributionOff")
    # The same with the library's sources built into the program at -O2
    # (bench/PassBuiltIn.cpp), the two passes timed apart, and paired.
    r.time_ratio("pass, distribution on / off, sources built in at -O2, separate benchmarks",
                 "BM_BuiltInPass/1", "BM_BuiltInPass/0", ("<=", 1.40))
    r.paired_ratio("pass, distribution on / off, sources built in at -O2",
                   "BM_BuiltInPairedPassOnOff/iterations:1")
    spreads = (1, 2, 4, 64)
    for n in spreads:
        r.time_ratio("pass over %d bucket(s) at random, distribution on / off" % n,
                     "BM_PassSpreadOn/%d" % n, "BM_PassSpreadOff/%d" % n, ("<=", 1.40))
    r.spread_ratio("pass, distribution on, dearest spread / cheapest",
                   ["BM_PassSpreadOn/%d" % n for n in spreads], ("<=", 1.10))
    # Targets of a few percent are judged on paired rounds (PairedRatio.h);
    # the same ratio between the two benchmarks run apart is shown beside.
    r.paired_ratio("pass, distribution off / without one", "BM_PairedPassDistributionOff/iterations:1",
                   ("<=", 1.02))
    r.time_ratio("pass, distribution off / without one, separate benchmarks", "BM_PassDistributionOff",
                 "BM_PassUndistributed")
    own = "BM_PerThreadRecord/real_time/threads:%d"
    if allowed >= 8:
        r.rate_ratio("per-thread records: 8 threads / 1 thread", own % 8, own % 1, (">=", 6.0))
    else:
        r.rate_ratio("per-thread records: 8 threads / 1 thread", own % 8, own % 1, (">=", 6.0),
                     verdict="SKIP", note=" (only %d processors allowed, needs 8)" % allowed)

    for peer in ("BM_ClockGettimeMonotonic", "BM_SteadyClockNow", "BM_EpicsMonotonicGet",
                 "BM_EpicsTimeGetCurrent"):
        r.time_ratio("%s / GetHiResTicks" % peer[3:], peer, "BM_GetHiResTicks")
    r.time_ratio("exported call+divide floor / GetHiResTicks", "BM_ExportedDivideFloor",
                 "BM_GetHiResTicks")
    r.time_ratio("HiResTicksToSeconds / exported call+divide floor", "BM_HiResTicksToSeconds",
                 "BM_ExportedDivideFloor")
    r.time_ratio("NewDur / GetHiResTicks", "BM_NewDur", "BM_GetHiResTicks")
    r.time_ratio("NewDur, distribution on / off", "BM_NewDurDistributionOn", "BM_NewDurDistributionOff")
    r.time_ratio("NewDur, distribution off / without one", "BM_NewDurDistributionOff",
                 "BM_NewDurUndistributed")
    r.time_ratio("NewDur, random buckets, distribution on / off", "BM_NewDurRandomBucketOn",
                 "BM_NewDurRandomBucketOff")
    r.time_ratio("HiResToEpicsTime / GetHiResTicks", "BM_HiResToEpicsTime", "BM_GetHiResTicks")
    r.time_ratio("floor / bare RDTSC", "BM_FloorPass", "BM_BareRdtsc")
    for n in (2, 4):
        r.rate_ratio("per-thread records: %d threads / 1 thread" % n, own % n, own % 1)
    shared = "BM_SharedRecord/real_time/threads:%d"
    for n in (2, 4, 8):
        r.rate_ratio("one shared record: %d threads / 1 thread" % n, shared % n, shared % 1)
    r.spread_ratio("one shared record, 8 threads, by its offset from a cache line:"
                   " slowest / fastest",
                   ["BM_SharedRecordAt/%d/real_time/threads:8" % o for o in (0, 16, 32, 48)],
                   ("<=", 1.20), key="items")
    for n in (1000, 10000):
        r.per_item("construct+destroy, random order, %d records" % n,
                   "BM_RegistryConstructDestroy/%d" % n)
    # Costs per record at N records over those at 1,000: the inverse ratio
    # of the throughputs.
    build = "BM_RegistryConstructDestroy/%d"
    r.rate_ratio("construct+destroy per record: 10000 / 1000", build % 1000, build % 10000)
    r.rate_ratio("construct+destroy per record: 100000 / 1000", build % 1000, build % 100000)
    heap = "BM_HeapConstructDestroy/%d"
    r.rate_ratio("heap objects without a registry, per object: 100000 / 1000 (floor)",
                 heap % 1000, heap % 100000)
    # What memory costs everyone as the records grow in number is the floor:
    # the registry's growth over that of plain new/delete.
    r.growth_ratio("construct+destroy growth 1000 to 100000, registry / new+delete",
                   (build % 100000, build % 1000), (heap % 100000, heap % 1000), ("<=", 1.10))
    lookup = "BM_RegistryLookup/%d/1"
    mapped = "BM_UnorderedMapLookup/%d/1"
    r.time_ratio("GetStatsByName, names spread over 100000 / 1000 records",
                 lookup % 100000, lookup % 1000)
    r.time_ratio("std::unordered_map find+copy, spread over 100000 / 1000 (floor)",
                 mapped % 100000, mapped % 1000)
    r.time_ratio("GetStatsByName / unordered_map find+copy, spread over 100000 records",
                 lookup % 100000, mapped % 100000, ("<=", 1.20))
    r.time_ratio("GetStatsByName / unordered_map find+copy, 1000 records",
                 lookup % 1000, mapped % 1000)
    r.time_ratio("GetStatsByName / absl::flat_hash_map find+lock+copy, spread over 100000 records",
                 lookup % 100000, "BM_AbslMapLookup/100000/1", ("<=", 1.1))
    r.time_ratio("GetStatsByName / absl::flat_hash_map find+lock+copy, 1000 records",
                 lookup % 1000, "BM_AbslMapLookup/1000/1")
    r.time_ratio("GetStatsByName, the same 1000 records among 100000 / 1000",
                 "BM_RegistryLookup/100000/0", lookup % 1000, ("<=", 2.0))
    read = "BM_TimedPassWhileReadByName/%d/min_time:1.000"
    r.time_ratio("timed pass, 1000 records read by name at 10 Hz / none", read % 1, read % 0,
                 ("<=", 1.05))
    r.paired_ratio("NewDur / the 32-bit update it replaced", "BM_PairedNewDurPrevious/iterations:1",
                   ("<=", 1.05))
    r.time_ratio("NewDur / the 32-bit update it replaced, separate benchmarks", "BM_NewDur",
                 "BM_NewDurPrevious")
    r.time_ratio("timed pass, the template of 1000 timers scanned at 10 Hz / none", read % 2, read % 0,
                 ("<=", 1.05))
    # A record shared by 8 threads with its distribution on, against an
    # atomic histogram (bench/AtomicHistogramPeer.h) on the same durations,
    # and on one thread against a record whose distribution has no
    # shards.
    sh = "BM_SharedNewDur/%d/%d/real_time/threads:%d"
    for shape, what in ((0, "one bucket"), (1, "lognormal")):
        r.time_ratio("NewDur, distribution on, 8 threads on one record / atomic histogram, %s" % what,
                     sh % (1, shape, 8), sh % (2, shape, 8), ("<=", 1.0))
        r.scaling_ratio("throughput 8 threads / 1, distribution on / atomic histogram's, %s" % what,
                        (sh % (1, shape, 8), sh % (1, shape, 1)), (sh % (2, shape, 8), sh % (2, shape, 1)),
                        (">=", 1.0))
        r.paired_ratio("NewDur, distribution on, 1 thread / before its shards, %s" % what,
                       "BM_PairedShardsOneThread/%d/iterations:1" % shape, ("<=", 1.02))
        r.time_ratio("NewDur, distribution on, 1 thread / before its shards, %s, separate benchmarks" % what,
                     sh % (1, shape, 1), sh % (3, shape, 1))
        # With the distribution off, the statistics in the threads' slots
        # (FigureShardsBench.cpp): on one thread never dearer than with it
        # on, nor than the atomic histogram, paired; on 8 threads, per
        # duration over all of them, a tenth of the histogram and a fifth
        # of one shared atomic addition.
        r.paired_ratio("NewDur, 1 thread, distribution off / on, %s" % what,
                       "BM_PairedOffOnOneThread/%d/iterations:1" % shape, ("<=", 1.0))
        r.paired_ratio("NewDur, 1 thread, distribution off / atomic histogram, %s" % what,
                       "BM_PairedOffPeerOneThread/%d/iterations:1" % shape, ("<=", 1.0))
        r.time_ratio("NewDur, 1 thread, distribution off / on, %s, separate benchmarks" % what,
                     sh % (0, shape, 1), sh % (1, shape, 1))
        r.time_ratio("NewDur, 1 thread, distribution off / atomic histogram, %s, separate benchmarks" % what,
                     sh % (0, shape, 1), sh % (2, shape, 1))
        many = {} if allowed >= 8 else {
            "verdict": "SKIP", "note": " (only %d processors allowed, needs 8)" % allowed}
        r.item_ratio("NewDur, distribution off, 8 threads on one record / atomic histogram, %s" % what,
                     sh % (0, shape, 8), sh % (2, shape, 8), ("<=", 0.10), **many)
        r.item_ratio("NewDur, distribution off, 8 threads on one record / one shared atomic addition, %s" % what,
                     sh % (0, shape, 8), sh % (4, shape, 8), ("<=", 0.20), **many)
        r.time_ratio("before its shards, 8 threads on one record / atomic histogram, %s" % what,
                     sh % (3, shape, 8), sh % (2, shape, 8))
    # The table of every timer: the scan thread's time per scan, and the
    # registry's lock (one slice of 256 records, and how long a
    # construction waited while scans ran back to back).
    r.absolute("table scan, 10000 timers, distributions on, ms", "BM_TableSnapshot/10000/1", 1e6,
               ("<=", 2.0))
    r.absolute("table scan, 10000 timers, distributions off, ms", "BM_TableSnapshot/10000/0", 1e6,
               ("<=", 1.0))
    r.absolute("table scan, one slice of 256 timers, distributions on, ms", "BM_TableSnapshot/256/1", 1e6,
               ("<=", 1.0))
    r.absolute("construction's wait during back-to-back scans, p99.9, us",
               "BM_ConstructWhileSnapshotting/1/min_time:1.000", 1, counter="wait_p999_us")
    # One reading of a timer against the reads that would take its place:
    # with the distribution off, the statistics read of each figure's
    # record; with it on, that read and the distribution read of each
    # percentile's record.
    # A reading with the distribution on also holds the statistics, with
    # their ordered clock read, so against the distribution read alone it
    # is shown, not judged; what it adds to each read is shown in ns.
    r.paired_ratio("one template reading / one statistics read before (distribution off)",
                   "BM_PairedDeviceRead/iterations:1", ("<=", 1.0))
    r.time_ratio("one template reading / one statistics read before, separate benchmarks (distribution off)",
                 "BM_DeviceRead/1", "BM_DeviceRead/0")
    r.paired_ratio("one reading of a record that 8 threads fed (8 slots) / the reading before the slots",
                   "BM_PairedShardedReading/iterations:1", ("<=", 1.0))
    r.time_ratio("one template reading / one distribution read before, same run (distribution on)",
                 "BM_DeviceRead/3", "BM_DeviceRead/2")
    reads = [r.get(n) for n in ("BM_DeviceRead/%d" % i for i in range(4))]
    if all(reads):
        ns = [to_ns(b) for b in reads]
        r.add("one template reading's extra over one statistics read, ns (distribution off)", ns[1] - ns[0],
              None, "%.2f ns - %.2f ns" % (ns[1], ns[0]), r.cv("BM_DeviceRead/1", "BM_DeviceRead/0"))
        r.add("one template reading's extra over one distribution read, ns (distribution on)", ns[3] - ns[2],
              None, "%.2f ns - %.2f ns" % (ns[3], ns[2]), r.cv("BM_DeviceRead/3", "BM_DeviceRead/2"))
        r.add("one template reading / the statistics read + the distribution read it replaced (on)",
              ns[3] / (ns[0] + ns[2]), ("<=", 1.0), "%.2f ns / (%.2f + %.2f) ns" % (ns[3], ns[0], ns[2]),
              r.cv("BM_DeviceRead/3", "BM_DeviceRead/2", "BM_DeviceRead/0"))
    # A pass that sets a new maximum reads the clock once more than one
    # that keeps no moment: that read is its floor, and what the pass adds
    # is held to it.
    r.time_ratio("NewDur setting a new maximum / the update without its moment",
                 "BM_NewDurMaxTime/1", "BM_NoMaxTimeNewDur/1")
    names = ("BM_NewDurMaxTime/1", "BM_NoMaxTimeNewDur/1", "BM_GetHiResTicks")
    found = [r.get(n) for n in names]
    if all(found):
        extra = to_ns(found[0]) - to_ns(found[1])
        r.add("new maximum's extra cost / one clock read (its floor)", extra / to_ns(found[2]),
              ("<=", 1.10), "%.2f ns / %.2f ns; %s" % (extra, to_ns(found[2]), r.median_noise(*names)),
              r.cv(*names))
    r.time_ratio("NewDur setting no new maximum / the update without its moment",
                 "BM_NewDurMaxTime/0", "BM_NoMaxTimeNewDur/0")
    # The trace recorder (bench/TraceBench.cpp).
    r.paired_ratio("trace recorder off: timed pass / without the recorder's branch",
                   "BM_PairedRecorderOff/iterations:1", ("<=", 1.02))
    r.time_ratio("trace recorder off: timed pass / without the recorder's branch, separate benchmarks",
                 "BM_TimedPassRecorderOff", "BM_TimedPassUntraced")
    r.time_ratio("trace recorder off: NewDur alone / without its branch", "BM_NewDurRecorderOff",
                 "BM_NewDurUntraced")
    r.time_ratio("trace recorder on / off: timed pass", "BM_TimedPassRecorderOn",
                 "BM_TimedPassRecorderOff", ("<=", 1.15))
    r.time_ratio("trace recorder on / off: span entry (a record's processing feeds it)",
                 "BM_SpanRecorderOn", "BM_SpanRecorderOff")
    written = r.get("BM_WriteMillionPasses/iterations:3/real_time")
    if written is not None:
        r.add("trace file of 1000000 passes: seconds of the writer thread", to_ns(written) / 1e9,
              ("<=", 1.0), "", r.cv("BM_WriteMillionPasses/iterations:3/real_time"))
    for op in ("DisableAll", "EnableAll", "ResetAll", "ShowAll", "ShowOne"):
        for n in (1000, 10000):
            r.per_item("%s, %d records" % (op, n), "BM_Registry/%s/%d" % (op, n))

    print("tickwise benchmark ratios, %s" % context.get("date", ""))
    print("  %s, %d hardware threads, %s; %s, %s build" % (
        context.get("cpu_model", "unknown cpu"), cores, context.get("kernel", ""),
        context.get("compiler", ""), context.get("build_type", "")))
    print("  every figure is the median of the run's repetitions; cv% is the larger"
          " coefficient of variation of the two medians")
    if markdown:
        print("\n| Ratio | Value | Target | Result | CV % | Medians |")
        print("|---|---|---|---|---|---|")
        for label, val, tgt, verdict, cv, detail in r.rows:
            print("| %s | %s | %s | %s | %.1f | %s |" % (label, val, tgt, verdict, cv, detail))
    else:
        w = max(len(row[0]) for row in r.rows) if r.rows else 10
        print("%-*s  %9s  %-8s  %-6s  %5s  %s" % (w, "ratio", "value", "target", "result", "cv%", "medians"))
        for label, val, tgt, verdict, cv, detail in r.rows:
            print("%-*s  %9s  %-8s  %-6s  %5.1f  %s" % (w, label, val, tgt, verdict, cv, detail))
    if r.missing:
        print("missing from this run: %s" % ", ".join(sorted(set(r.missing))))
    print("%d target(s) failed" % r.failed)
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
