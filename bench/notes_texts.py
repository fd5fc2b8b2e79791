#!/usr/bin/env python3
"""Writes COUNT note texts, one per line (UTF-8), for the notes benchmark: sentences of
20 to 400 characters, mostly ASCII with some accented and CJK words, as people type
short notes."""
import random
import sys

count, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(22)
words = ("meeting call invoice draft ideas buy milk report deadline phone address "
         "project notes review plan budget travel ticket password-hint recipe book "
         "café naïve Zürich 会议 笔记 明天 電話 東京").split()
with open(out, "w", encoding="utf-8", newline="\n") as f:
    for i in range(count):
        target = rng.randint(20, 400)
        parts = []
        size = 0
        while size < target:
            w = rng.choice(words)
            parts.append(w)
            size += len(w) + 1
        f.write(f"{i} " + " ".join(parts) + "\n")
