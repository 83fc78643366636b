#!/usr/bin/env python3
"""Draws a tickwise trace file (Chrome Trace Event JSON) as an SVG timeline,
for the docs: one lane per thread, nested passes stacked below their
parents, the trigger as a red line.  Times are shown relative to the
trigger (or to the first pass).

    trace_to_svg.py TRACE.json OUT.svg [--from-ms A --to-ms B] [--width PX]
"""
import argparse
import colorsys
import hashlib
import html
import json

ROW, GAP, LEFT, TOP = 18, 14, 110, 30


def colour(name):
    hue = int(hashlib.md5(name.encode()).hexdigest()[:4], 16) / 65535.0
    r, g, b = colorsys.hls_to_rgb(hue, 0.72, 0.55)
    return "#%02x%02x%02x" % (int(r * 255), int(g * 255), int(b * 255))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trace")
    ap.add_argument("out")
    ap.add_argument("--from-ms", type=float)
    ap.add_argument("--to-ms", type=float)
    ap.add_argument("--width", type=int, default=900)
    a = ap.parse_args()
    with open(a.trace) as f:
        events = json.load(f)["traceEvents"]
    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
    passes = [e for e in events if e["ph"] == "X"]
    trigger = next((e for e in events if e["ph"] == "i"), None)
    origin = trigger["ts"] if trigger else min(p["ts"] for p in passes)
    lo = origin + a.from_ms * 1000 if a.from_ms is not None else min(p["ts"] for p in passes)
    hi = origin + a.to_ms * 1000 if a.to_ms is not None else max(p["ts"] + p["dur"] for p in passes)
    scale = (a.width - LEFT - 10) / (hi - lo)
    x = lambda ts: LEFT + (min(max(ts, lo), hi) - lo) * scale

    shapes, y = [], TOP
    for tid in sorted({p["tid"] for p in passes}):
        mine = sorted((p for p in passes if p["tid"] == tid), key=lambda p: (p["ts"], -p["dur"]))
        stack, depth_of, depth = [], [], 0
        for p in mine:  # the file's nesting: a pass lies within the one it began in
            while stack and stack[-1] <= p["ts"]:
                stack.pop()
            depth_of.append(len(stack))
            stack.append(p["ts"] + p["dur"])
        depth = max(depth_of) + 1
        shapes.append('<text x="4" y="%d" class="lane">%s</text>' % (y + 13, html.escape(names.get(tid, str(tid)))))
        for p, d in zip(mine, depth_of):
            if p["ts"] + p["dur"] < lo or p["ts"] > hi:
                continue
            x0, x1 = x(p["ts"]), x(p["ts"] + p["dur"])
            w = max(x1 - x0, 0.6)
            top = y + d * ROW
            label = html.escape(p["name"])
            shapes.append('<rect x="%.2f" y="%d" width="%.2f" height="%d" fill="%s"><title>%s: %.3f us</title></rect>'
                          % (x0, top, w, ROW - 2, colour(p["name"]), label, p["dur"]))
            if w > 7 * len(p["name"]):
                shapes.append('<text x="%.2f" y="%d">%s</text>' % (x0 + 3, top + 12, label))
        y += depth * ROW + GAP
    if trigger and lo <= trigger["ts"] <= hi:
        tx = x(trigger["ts"])
        shapes.append('<line x1="%.2f" y1="%d" x2="%.2f" y2="%d" class="trigger"/>' % (tx, TOP - 8, tx, y))
        shapes.append('<text x="%.2f" y="%d" class="trigger">new maximum of %s: %.1f us</text>'
                      % (tx + 4, TOP - 12, html.escape(trigger["args"]["timer"]), trigger["args"]["maximum_us"]))
    for k in range(6):  # the time axis, in ms from the origin
        ts = lo + (hi - lo) * k / 5
        shapes.append('<text x="%.2f" y="%d" class="axis">%+.2f ms</text>' % (x(ts) - 20, y + 12, (ts - origin) / 1000))
    with open(a.out, "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="11">\n'
                % (a.width, y + 20))
        f.write('<style>.lane{font-weight:bold}.axis{fill:#555}.trigger{stroke:#d00;fill:#d00;stroke-width:1.5}</style>\n')
        f.write('<rect width="100%" height="100%" fill="white"/>\n' + "\n".join(shapes) + "\n</svg>\n")


if __name__ == "__main__":
    main()
