#!/usr/bin/env python3
"""Measures the calibration's accuracy: runs the accuracy self-test
"testTimerAccuracy SECONDS" RUNS times, each in a fresh process (so each
run calibrates anew), and reports the relative difference between the
measured tick duration and the wall-clock target, in parts per million.

    accuracy.py BIN_DIR [--runs 5] [--seconds 5] [--via-ioc] [--json OUT]

By default each run is BIN_DIR/timerAccuracyProbe, which calls the
library's testTimerAccuracy with 12 significant digits on standard output.
--via-ioc types the command into BIN_DIR/tickwiseIoc instead, as an
operator would; its six significant digits limit the resolution to about
2 ppm on a 5-second run.

Exit status: 0 when measured, 3 when the self-test is not available.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

LINE = re.compile(r"testTimerAccuracy: Target dur (\S+) sec, measured HiRes dur (\S+) sec")
RATE = re.compile(r"CalibrateHiResTicksPerSec: ScaleFactor = (\S+)")


def run_once(args):
    if args.via_ioc:
        with tempfile.NamedTemporaryFile("w", suffix=".cmd", delete=False) as f:
            f.write("testTimerAccuracy %d\n" % args.seconds)
            script = f.name
        try:
            cmd = [os.path.join(args.bin_dir, "tickwiseIoc"), script]
            p = subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        finally:
            os.unlink(script)
        if "not found" in p.stderr:
            return None, p
    else:
        cmd = [os.path.join(args.bin_dir, "timerAccuracyProbe"), str(args.seconds)]
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode == 3:
            return None, p
    m = LINE.search(p.stdout)
    if not m:
        raise RuntimeError("no result line from %s:\n%s%s" % (cmd[0], p.stdout, p.stderr))
    target, measured = float(m.group(1)), float(m.group(2))
    rate = RATE.search(p.stdout)
    return {
        "target_s": target,
        "measured_s": measured,
        "ppm": (measured - target) / target * 1e6,
        "ticks_per_second": float(rate.group(1)) if rate else None,
    }, p


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--via-ioc", action="store_true")
    ap.add_argument("--json")
    args = ap.parse_args()

    how = "tickwiseIoc" if args.via_ioc else "timerAccuracyProbe"
    print("calibration accuracy: %d fresh processes of \"testTimerAccuracy %d\" (%s)"
          % (args.runs, args.seconds, how))
    runs = []
    for i in range(args.runs):
        res, p = run_once(args)
        if res is None:
            print("  testTimerAccuracy is not available in this build; not measured")
            sys.stdout.write(p.stderr)
            return 3
        runs.append(res)
        print("  run %d: target %.9f s, measured %.9f s, difference %+8.3f ppm, rate %s ticks/s"
              % (i + 1, res["target_s"], res["measured_s"], res["ppm"], res["ticks_per_second"]))
    absppm = [abs(r["ppm"]) for r in runs]
    worst = max(runs, key=lambda r: abs(r["ppm"]))["ppm"]
    summary = {"runs": runs, "median_abs_ppm": statistics.median(absppm),
               "median_ppm": statistics.median(r["ppm"] for r in runs),
               "worst_ppm": worst, "method": how, "seconds": args.seconds}
    print("  median |difference| %.3f ppm (median signed %+.3f ppm), worst %+.3f ppm"
          % (summary["median_abs_ppm"], summary["median_ppm"], worst))
    print("  worst within 2 ppm: %s" % ("yes" if abs(worst) <= 2.0 else "no"))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(summary, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
