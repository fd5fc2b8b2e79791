#!/usr/bin/env python3
"""Cross-check of the HTML benchmark: our text of each page beside html2text's.

Usage: html_words.py PAGES OURS_DIR REF_DIR

PAGES lists the pages, one per line; OURS_DIR/N.txt and REF_DIR/N.txt hold the UTF-8
text of page N (its line number from 0) from our extraction and from html2text.
Words are runs of letters and digits; html2text's list bullets and numbers ("o",
"*", "1.") at a line start are not words of the page and are dropped. A page matches
when the two word counts differ by at most ABSOLUTE words or RELATIVE of html2text's
count, whichever is larger (the renderers differ by design in small ways: html2text
shows image alt text and the XML declaration, we show the title), and the totals over
all pages may differ by at most TOTAL of html2text's total (or ABSOLUTE words a page,
for small sets). Pages that html2text cannot read (bytes that
are not UTF-8, such as the legacy-charset and UTF-16 pages, for which it prints
nothing) have no reference: they are counted and left out of the comparison. Prints
key=value lines (pages, words of each side, glued tokens); exits 1 with the reason
when a page or the total is beyond the tolerance.

Glued tokens: our tokens that are not words of html2text's text but equal two
neighbouring words of it joined, i.e. two words that the page separates by a block
boundary and we ran together.
"""
import os
import re
import sys

ABSOLUTE = 30
RELATIVE = 0.15
TOTAL = 0.02
WORD = re.compile(r"[^\W_]+")
BULLET = re.compile(r"^\s*(?:[*o+#-]|\d+\.)\s+", re.M)


def words(path, bullets=False):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return WORD.findall(BULLET.sub("", text) if bullets else text)


def readable_by_html2text(page):
    with open(page, "rb") as f:
        data = f.read()
    if b"\0" in data:
        return False
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def main():
    pages_file, ours_dir, ref_dir = sys.argv[1:4]
    with open(pages_file, encoding="utf-8") as f:
        pages = [line.rstrip("\n") for line in f if line.strip()]
    total_ours = total_ref = glued = glued_pages = unreadable = 0
    beyond = []
    for i, page in enumerate(pages):
        ours = words(os.path.join(ours_dir, "%d.txt" % i))
        ref = words(os.path.join(ref_dir, "%d.txt" % i), bullets=True)
        if not ref and not readable_by_html2text(page):
            unreadable += 1
            continue
        total_ours += len(ours)
        total_ref += len(ref)
        if abs(len(ours) - len(ref)) > max(ABSOLUTE, RELATIVE * len(ref)):
            beyond.append((page, len(ours), len(ref)))
        known = set(ref)
        pairs = {a + b for a, b in zip(ref, ref[1:])}
        page_glued = sum(1 for w in ours if w not in known and w in pairs)
        glued += page_glued
        glued_pages += page_glued > 0
    print("pages=%d compared=%d no_reference=%d words_ours=%d words_html2text=%d glued_tokens=%d glued_pages=%d" %
          (len(pages), len(pages) - unreadable, unreadable, total_ours, total_ref, glued, glued_pages))
    print("tolerance: per page %d words or %d %% of html2text's count, whichever is larger; %d %% over all pages"
          " (at least %d words a page)" % (ABSOLUTE, RELATIVE * 100, TOTAL * 100, ABSOLUTE))
    compared = len(pages) - unreadable
    if abs(total_ours - total_ref) > max(TOTAL * total_ref, ABSOLUTE * compared):
        print("the word totals differ beyond the tolerance: ours %d, html2text %d" % (total_ours, total_ref),
              file=sys.stderr)
        return 1
    if beyond:
        print("word counts differ beyond the tolerance on %d of %d pages:" % (len(beyond), len(pages)), file=sys.stderr)
        for page, a, b in beyond[:20]:
            print("  %s: ours %d words, html2text %d" % (page, a, b), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
