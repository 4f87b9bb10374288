#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md under ROOT leads to a file
under ROOT, and every #anchor to a heading of the file it names.

    doc_links.py ROOT

ROOT is the source tree, or the release zip's unpacked folder.  Anchors are
GitHub's: the heading in lower case, punctuation dropped, spaces to hyphens,
a repeated heading numbered -1, -2, ...  Code blocks, code spans and HTML
comments hold no links."""
import glob
import os
import re
import sys


def prose(text):
    """The text with code and comments blanked, line breaks kept."""
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    text = re.sub(r"^ *```.*?^ *```", blank, text, flags=re.S | re.M)
    text = re.sub(r"<!--.*?-->", blank, text, flags=re.S)
    return re.sub(r"`[^`\n]*`", blank, text)


def anchors(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"^ *```.*?^ *```", "", text, flags=re.S | re.M)
    seen, found = {}, set()
    for heading in re.findall(r"^#{1,6} +(.*?) *#* *$", text, flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def main():
    root = os.path.realpath(sys.argv[1])
    files = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    bad, count, cache = [], 0, {}
    for source in files:
        text = prose(open(source, encoding="utf-8").read())
        targets = [(m.start(), m.group(1)) for m in re.finditer(r"\]\(([^)\s]+)(?: \"[^\"]*\")?\)", text)]
        targets += [(m.start(), m.group(1)) for m in re.finditer(r"^ {0,3}\[[^\]]+\]: *(\S+)", text, flags=re.M)]
        for offset, link in targets:
            if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", link):
                continue
            count += 1
            where = f"{os.path.relpath(source, root)}:{text.count(chr(10), 0, offset) + 1}: {link}"
            path, _, anchor = link.partition("#")
            target = os.path.realpath(os.path.join(os.path.dirname(source), path)) if path else source
            if target != root and not target.startswith(root + os.sep):
                bad.append(f"{where}: outside {root}")
            elif not os.path.exists(target):
                bad.append(f"{where}: no such file")
            elif anchor:
                if not target.endswith(".md"):
                    bad.append(f"{where}: an anchor in a file that is not Markdown")
                    continue
                if target not in cache:
                    cache[target] = anchors(target)
                if anchor not in cache[target]:
                    bad.append(f"{where}: no heading #{anchor} in {os.path.relpath(target, root)}")
    for line in bad:
        print(line)
    print(f"{len(files)} files, {count} relative links, {len(bad)} without a target")
    return 1 if bad else 0


sys.exit(main())
