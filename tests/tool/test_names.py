#!/usr/bin/env python3
"""File names that are not UTF-8, in everything the command writes.

Names are bytes on Linux.  Every line of `check` (text and JSON) and every
message of the command must be UTF-8, with each byte that is not part of a
well-formed UTF-8 sequence written as the code point of its value (U+0080
to U+00FF).  Python's strict decoder is the judge of what is well formed:
the names here put every lead byte 80..FF before a table of tails.

    test_names.py MORVANE EXAMPLES_DIR WORK_DIR [MAKE_TIFFS]

With MAKE_TIFFS, its TIFFs too (damaged, refused, with libtiff's warnings,
a broken chain, not a TIFF) under such names, decoded and checked.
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

# TIFFs of every kind under names with bad bytes: every line of check and
# of the command's messages stays UTF-8 and names the file as shown.
if len(sys.argv) > 4:
    tiffs = os.path.join(work, b"tiffs")
    made = os.path.join(work, b"made")
    os.makedirs(tiffs)
    os.makedirs(made)
    subprocess.run([os.fsencode(sys.argv[4]), made], stdout=subprocess.DEVNULL, check=True)
    kinds = sorted(n for n in os.listdir(made) if n.endswith(b".tif"))
    for i, kind in enumerate(kinds):
        lead = 0x80 + (i * 5) % 0x80  # a spread of lead bytes, each kind its own
        shutil.copy(os.path.join(made, kind), os.path.join(tiffs, bytes([lead, 0x80]) + b"-" + kind))
    for args in ((b"check", b"-j", b"1", b"-r", tiffs), (b"check", b"--json", b"-r", tiffs)):
        r = run(*args)
        lines = utf8_lines(f"{args} of the TIFFs", r.stdout) + utf8_lines(f"{args} of the TIFFs, standard error",
                                                                            r.stderr)
        if args[1] == b"--json":
            seen = {json.loads(line)["file"] for line in lines if line.startswith("{")}
            want = {shown(os.path.join(tiffs, n)) for n in os.listdir(tiffs)}
            if seen != want:
                failures.append(f"check --json of the TIFFs: {len(want - seen)} files not named as shown")
    for n in sorted(os.listdir(tiffs)):
        r = run(os.path.join(tiffs, n), os.path.join(work, b"page-%d.pbm"))
        utf8_lines(f"the command on {n!r}", r.stderr)

for f in failures[:30]:
    print("FAIL", f)
print(f"{len(failures)} failures; {len(names)} names")
sys.exit(1 if failures else 0)
