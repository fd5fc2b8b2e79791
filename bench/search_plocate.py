#!/usr/bin/env python3
"""Times plocate answering the queries of a search benchmark query file.

usage: search_plocate.py DATABASE ROOT QUERIES ROUNDS

Each query (words, extension filter, scope; tab-separated) becomes one plocate call
over DATABASE, case-insensitive: every word is a pattern of its own (all must match);
an extension filter adds the glob "*.ext" (several extensions: one call per extension,
timed together); without a scope the patterns match file names (-b), with a scope
they match whole paths and the glob "ROOT/scope/*" is added. Prints one line per
query: id, median and 95th percentile of the wall time in ms (process start
included, as a user meets it) and the number of paths printed.
"""
import subprocess
import sys
import time


def percentile(values, p):
    v = sorted(values)
    rank = max(1, min(len(v), int(p * len(v) + 0.999999)))
    return v[rank - 1]


def commands(database, root, words, extensions, scope):
    base = ["plocate", "-d", database, "-i"]
    if not scope:
        base.append("-b")
    patterns = [w for w in words.split() if w]
    if scope:
        patterns.append(root.rstrip("/") + "/" + scope.replace("\\", "/").strip("/") + "/*")
    exts = [e.lstrip(".") for e in extensions.replace(",", " ").split() if e.lstrip(".")]
    if not exts:
        return [base + ["--"] + patterns]
    return [base + ["--"] + patterns + ["*." + e] for e in exts]


def main():
    database, root, queries, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    qid = 0
    with open(queries, encoding="utf-8") as f:
        lines = [l.rstrip("\r\n") for l in f if l.strip() and not l.startswith("#")]
    for line in lines:
        fields = (line.split("\t") + ["", "", ""])[:3]
        calls = commands(database, root, *fields)
        times = []
        found = 0
        for r in range(rounds + 1):
            start = time.perf_counter()
            found = 0
            for argv in calls:
                out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                found += out.count(b"\n")
            elapsed = (time.perf_counter() - start) * 1000
            if r > 0:   # the first round warms the caches
                times.append(elapsed)
        print(f"id={qid} median_ms={percentile(times, 0.5):.3f} p95_ms={percentile(times, 0.95):.3f} results={found}")
        sys.stdout.flush()
        qid += 1


main()
