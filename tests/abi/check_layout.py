#!/usr/bin/env python3
"""The layout of the public classes against a recorded table.

    check_layout.py READELF PROBE_OBJECT SONAME TABLE [--write]

A caller's inline code (the constructors and accessors in the headers, the
whole of ContextTimer) reads and writes the members of these classes at the
offsets its compiler computed, and allocates their size; a library that lays
them out otherwise must not be loaded under the same SONAME.  PROBE_OBJECT is
an object file compiled from the headers with debug information; its DWARF
gives every class's size and the offset of every data member.  TABLE records
them with the SONAME they belong to.

Exit status 0 when the layout and SONAME equal TABLE's.  Otherwise the
differences, what to do, and the current table in TABLE's format.  --write
records the current table in TABLE instead.
"""
import re
import subprocess
import sys

CLASSES = ("ContextTimerMax", "ContextTimer", "ContextTimerStats", "ContextTimerLookup",
           "DurationDistribution", "DurationPercentile")
HEADER = """\
# The layout of the public classes as code compiled against the headers sees
# it: each class's size in bytes and the offset of each data member, and the
# SONAME of the library they belong to.  Written by tests/abi/check_layout.py
# (cmake --build BUILD --target abi-layout-record); the test abi.layout
# compares it with the headers.
"""

DIE = re.compile(r"^\s*<(\d+)><[0-9a-f]+>: Abbrev Number: \d+(?: \((DW_TAG_\w+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")


def attribute_value(text):
    # readelf puts the form and a string's place before the value, as in
    # "(indirect string, offset: 0x..): NAME" or "(strp) (offset: 0x..): NAME",
    # "(data1) 56", depending on its version and options.
    return re.sub(r"^(\([^)]*\)\s*:?\s*)+", "", text).strip()


def read_dies(readelf, probe):
    """[(depth, tag, {attribute: value})] in the order readelf lists them."""
    out = subprocess.run([readelf, "--debug-dump=info", probe], check=True,
                         capture_output=True, text=True).stdout
    dies = []
    for line in out.splitlines():
        die = DIE.match(line)
        if die:
            dies.append((int(die.group(1)), die.group(2), {}))
            continue
        attr = ATTR.match(line)
        if attr and dies:
            dies[-1][2].setdefault(attr.group(1), attribute_value(attr.group(2)))
    return dies


def layout(dies):
    """{class: [(item, bytes)]}: "size" first, then each data member."""
    found = {}
    for i, (depth, tag, attrs) in enumerate(dies):
        if (depth != 1 or tag not in ("DW_TAG_class_type", "DW_TAG_structure_type")
                or attrs.get("DW_AT_name") not in CLASSES or "DW_AT_byte_size" not in attrs):
            continue
        rows = [("size", int(attrs["DW_AT_byte_size"]))]
        for child_depth, child_tag, child in dies[i + 1:]:
            if child_depth <= depth:
                break
            # Static members have no location.
            if (child_depth == depth + 1 and child_tag == "DW_TAG_member"
                    and "DW_AT_data_member_location" in child):
                # The vtable pointer is "_vptr.CLASS" to GCC, "_vptr$CLASS" to clang.
                name = re.sub(r"^_vptr\$", "_vptr.", child["DW_AT_name"])
                rows.append((name, int(child["DW_AT_data_member_location"])))
        found[attrs["DW_AT_name"]] = rows
    return found


def table(soname, classes):
    lines = ["soname " + soname]
    for name in CLASSES:
        lines += ["%s %s %d" % (name, item, value) for item, value in classes[name]]
    return lines


def main(argv):
    write = "--write" in argv
    args = [a for a in argv if a != "--write"]
    if len(args) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    readelf, probe, soname, table_path = args
    classes = layout(read_dies(readelf, probe))
    missing = [name for name in CLASSES if name not in classes]
    if missing:
        print("check_layout.py: %s has no complete description of %s (compiled without "
              "-g -femit-class-debug-always?)" % (probe, ", ".join(missing)), file=sys.stderr)
        return 2
    current = table(soname, classes)
    if write:
        with open(table_path, "w") as f:
            f.write(HEADER + "\n".join(current) + "\n")
        print("recorded the layout for %s in %s" % (soname, table_path))
        return 0
    try:
        with open(table_path) as f:
            recorded = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    except OSError as e:
        print("check_layout.py: cannot read %s: %s" % (table_path, e.strerror), file=sys.stderr)
        return 2
    if recorded == current:
        print("layout of %s: as recorded for %s" % (", ".join(CLASSES), soname))
        return 0
    old_soname = next((l.split()[1] for l in recorded if l.startswith("soname ")), "(none)")
    changed = [l for l in current[1:] if l not in recorded] + \
              ["(gone) " + l for l in recorded[1:] if l not in current]
    print("The layout differs from %s:" % table_path)
    for line in changed:
        print("  " + line)
    if not changed:
        print("  (only the SONAME: %s recorded, %s now)" % (old_soname, soname))
    elif soname == old_soname:
        print("Code compiled against the recorded layout would misread the library, which is "
              "still %s: change TICKWISE_SOVERSION (CMakeLists.txt and configure/CONFIG_SITE), "
              "add the change to CHANGELOG.md, then record the table.  (If no release has had "
              "the recorded layout under %s, only record the table.)" % (soname, soname))
    print("Record it with  cmake --build BUILD --target abi-layout-record  or write this "
          "table to %s:" % table_path)
    print(HEADER + "\n".join(current))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
