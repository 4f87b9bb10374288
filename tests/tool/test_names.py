#!/usr/bin/env python3
"""File names that are not UTF-8, in everything the command writes.

Names are bytes on Linux.  Every line of `check` (text and JSON) and every
message of the command must be UTF-8, with each byte that is not part of a
well-formed UTF-8 sequence written as the code point of its value (U+0080
to U+00FF).  Python's strict decoder is the judge of what is well formed:
the names here put every lead byte 80..FF before a table of tails.

    test_names.py MORVANE EXAMPLES_DIR WORK_DIR
"""
import codecs
import json
import os
import shutil
import subprocess
import sys

tool, examples, work = (os.fsencode(a) for a in sys.argv[1:4])
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def latin_for_bad_bytes(error):
    # One bad byte at a time, so that what follows it is judged afresh.
    return error.object[error.start:error.start + 1].decode("latin-1"), error.start + 1


codecs.register_error("morvane-names", latin_for_bad_bytes)


def shown(name):
    return name.decode("utf-8", "morvane-names")


# Tails after the lead byte: none, continuation bytes of each range that a
# lead byte's second byte may be held to (80-8F, 90-9F, A0-BF), too few and
# too many of them, and an ASCII byte.
TAILS = [b"", b"\x80", b"\x80\x80", b"\x80\x80\x80", b"\x8f\xbf\xbf", b"\x90\x80\x80", b"\x9f\xbf",
         b"\xa0\x80", b"\xbf\xbf\xbf\xbf", b"A", b"\x80A"]
names = [b"scan-" + bytes([lead]) + tail + b".t6" for lead in range(0x80, 0x100) for tail in TAILS]
# Well-formed ones pass as they are; the table holds both kinds.
assert any(shown(n).encode() == n for n in names) and any(shown(n).encode() != n for n in names)

folder = os.path.join(work, b"names")
os.makedirs(folder)
with open(os.path.join(examples, b"sample.t6"), "rb") as f:
    damaged = f.read()[:300]  # a page cut short: a text line for each file
for n in names:
    with open(os.path.join(folder, n), "wb") as f:
        f.write(damaged)


def run(*args):
    return subprocess.run((tool,) + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def utf8_lines(what, data):
    try:
        # Lines end at "\n" alone: U+0085 (NEL) is a name's character here.
        return [line for line in data.decode("utf-8").split("\n") if line]
    except UnicodeDecodeError as e:
        failures.append(f"{what}: not UTF-8: {e}")
        return []


def want_each_name_once(what, seen):
    expected = sorted(shown(os.path.join(folder, n)) for n in names)
    if sorted(seen) != expected:
        missing = set(expected) - set(seen)
        failures.append(f"{what}: {len(seen)} names, {len(missing)} expected ones missing, e.g. "
                        f"{sorted(missing)[:3]!r}")


# check --json: every record parses, its file the name as shown.
r = run(b"check", b"--json", b"-j", b"2", b"-r", folder)
records = [json.loads(line) for line in utf8_lines("check --json", r.stdout)]
want_each_name_once("check --json", [rec["file"] for rec in records])
utf8_lines("check --json, standard error", r.stderr)

# The text lines of damaged pages.
r = run(b"check", b"-j", b"2", b"-r", folder)
want_each_name_once("check", [line.split(": page 1", 1)[0] for line in utf8_lines("check", r.stdout)])

# Files that cannot be read: the text line and the record.
for lead in (0x80, 0xC0, 0xC3, 0xE0, 0xED, 0xF4, 0xF5, 0xFE, 0xFF):
    missing = os.path.join(work, b"gone-" + bytes([lead, 0x80, 0x80]) + b".t6")
    for args in ((), (b"--json",)):
        r = run(b"check", *args, missing)
        lines = utf8_lines(f"check {args} of a missing file", r.stdout)
        named = lines and (json.loads(lines[0])["file"] if args else lines[0].split(": unreadable", 1)[0])
        if named != shown(missing):
            failures.append(f"check {args} of a missing file {missing!r}: {lines!r}")

# The command's own messages on standard error: an INPUT that cannot be
# read, an OUTPUT that cannot be written, and a page's summary.
for lead in range(0x80, 0x100):
    n = b"x-" + bytes([lead, 0x80, 0x80])
    for what, args, named in (
            ("missing INPUT", (os.path.join(work, n + b".t6"), os.path.join(work, b"out.pbm")), n + b".t6"),
            ("OUTPUT in a missing folder", (os.path.join(examples, b"sample.t6"), os.path.join(work, n, b"o.pbm")),
             n),
            ("page cut short", (os.path.join(folder, b"scan-" + bytes([lead]) + b"\x80\x80.t6"),
                                os.path.join(work, n + b".pbm")), None)):
        r = run(*args)
        lines = utf8_lines(f"{what} {n!r}", r.stderr)
        if named is not None and not any(shown(named) in line for line in lines):
            failures.append(f"{what} {n!r}: the name is not in {lines!r}")

for f in failures[:30]:
    print("FAIL", f)
print(f"{len(failures)} failures; {len(names)} names")
sys.exit(1 if failures else 0)
