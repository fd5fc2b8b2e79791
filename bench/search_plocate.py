#!/usr/bin/env python3
"""Times plocate and the KorvexCmd search process answering the queries of a search
benchmark query file, in one run, and counts what each found.

usage: search_plocate.py DATABASE ROOT LETTER QUERIES ROUNDS KORVEX_ROUNDS LIST_DIR -- KORVEX...

Each query (words, extension filter, scope; tab-separated) becomes one plocate call
over DATABASE, case-insensitive, every word a pattern of its own (all must match),
on file names (-b); an extension filter adds the glob "*.ext" (several extensions:
one call per extension, timed together); a scope keeps the paths below ROOT/scope.
plocate's output is then held to what a true match is: the file name holds every
word (ignoring case), ends in one of the extensions (files only), and lies below the
scope; paths that differ only by case count once (one name on Windows). A symbolic
link whose target is missing is left out (Wine does not list it) and counted.

Each round also times plocate answering an impossible query: its process start and
database opening, which the work-alone figure leaves out. KORVEX... is the command
that runs "KorvexCmd search" (the wine launcher, the program, --data-root DIR); its
process is timed end to end, start included, printing every true match into a
pipe, for the first KORVEX_ROUNDS rounds; its line count must equal plocate's.

Prints one line per query:
  id=N median_ms p95_ms work_median_ms work_p95_ms true=N korvex_median_ms korvex_p95_ms korvex_true=N
and a last line "start median_ms=.. dangling=N" for plocate's start and the dangling
links left out. For every query the
lower-cased paths go to LIST_DIR/plocate-N.txt. Exits 1 with the reason when a call
fails (plocate: exit codes other than 0 and 1; KorvexCmd: other than 0 and 1).
"""
import os
import subprocess
import sys
import time

IMPOSSIBLE = "qq9zz8xj7impossiblename"


def percentile(values, p):
    v = sorted(values)
    if not v:
        return 0.0
    rank = max(1, min(len(v), int(p * len(v) + 0.999999)))
    return v[rank - 1]


def fail(message):
    print(f"search_plocate.py: {message}", file=sys.stderr)
    sys.exit(1)


def run(argv, what):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode not in (0, 1):
        fail(f"{what} failed with exit code {done.returncode}: {' '.join(argv)}\n"
             f"{done.stderr.decode('utf-8', 'replace').strip()}")
    return elapsed, done.stdout


def parse(line):
    words, extensions, scope = (line.split("\t") + ["", "", ""])[:3]
    words = [w for w in words.split() if w]
    exts = [e.lstrip(".").lower() for e in extensions.replace(",", " ").replace(";", " ").split() if e.lstrip(".")]
    return words, exts, scope.replace("\\", "/").strip("/")


def plocate_calls(database, words, exts):
    base = ["plocate", "-d", database, "-i", "-b", "--"] + words
    return [base + ["*." + e] for e in exts] if exts else [base]


dangling = set()


def true_matches(output, root, words, exts, scope):
    found = set()
    below = (root.rstrip("/") + "/" + scope + "/").lower() if scope else None
    for raw in output.split(b"\n"):
        if not raw:
            continue
        path = raw.decode("utf-8", "surrogateescape")
        low = path.lower()
        name = low.rsplit("/", 1)[-1]
        if any(w.lower() not in name for w in words):
            continue
        if exts and (not any(name.endswith("." + e) for e in exts) or os.path.isdir(path)):
            continue
        if below and not low.startswith(below):
            continue
        if os.path.islink(path) and not os.path.exists(path):
            dangling.add(path)
            continue
        found.add(low)
    return found


def korvex_call(korvex, letter, words, exts, scope):
    argv = list(korvex)
    if exts:
        argv += ["--ext", " ".join("." + e for e in exts)]
    if scope:
        argv += ["--in", f"{letter}:\\" + scope.replace("/", "\\")]
    return argv + ["--"] + words


def main():
    if "--" not in sys.argv:
        fail("usage: search_plocate.py DATABASE ROOT LETTER QUERIES ROUNDS KORVEX_ROUNDS LIST_DIR -- KORVEX...")
    split = sys.argv.index("--")
    database, root, letter, queries, rounds, korvex_rounds, list_dir = sys.argv[1:split]
    korvex = sys.argv[split + 1:]
    rounds, korvex_rounds = int(rounds), int(korvex_rounds)
    with open(queries, encoding="utf-8") as f:
        lines = [l.rstrip("\r\n") for l in f if l.strip() and not l.startswith("#")]
    starts = []
    for qid, line in enumerate(lines):
        words, exts, scope = parse(line)
        calls = plocate_calls(database, words, exts)
        times, works, korvex_times = [], [], []
        found, korvex_found = set(), None
        for r in range(rounds + 1):   # the first round warms the caches
            start_ms, _ = run(["plocate", "-d", database, "-i", "-b", "--", IMPOSSIBLE], "plocate")
            elapsed, found = 0.0, set()
            for argv in calls:
                t, out = run(argv, "plocate")
                elapsed += t
                found |= true_matches(out, root, words, exts, scope)
            if r <= korvex_rounds:
                t, out = run(korvex_call(korvex, letter, words, exts, scope), "KorvexCmd search")
                printed = [l for l in out.decode("utf-8", "surrogateescape").split("\r\n") if l]
                if korvex_found is not None and len(printed) != korvex_found:
                    fail(f"query {qid}: KorvexCmd printed {len(printed)} lines, then {korvex_found}")
                korvex_found = len(printed)
                if r > 0:
                    korvex_times.append(t)
            if r == 0:
                continue
            times.append(elapsed)
            # Every call of the query pays the start once.
            works.append(max(0.0, elapsed - start_ms * len(calls)))
            starts.append(start_ms)
        with open(os.path.join(list_dir, f"plocate-{qid}.txt"), "w", encoding="utf-8",
                  errors="surrogateescape") as out:
            for p in sorted(found):
                out.write(p + "\n")
        print(f"id={qid} median_ms={percentile(times, 0.5):.3f} p95_ms={percentile(times, 0.95):.3f} "
              f"work_median_ms={percentile(works, 0.5):.3f} work_p95_ms={percentile(works, 0.95):.3f} "
              f"true={len(found)} korvex_median_ms={percentile(korvex_times, 0.5):.3f} "
              f"korvex_p95_ms={percentile(korvex_times, 0.95):.3f} korvex_true={korvex_found}")
        sys.stdout.flush()
    print(f"start median_ms={percentile(starts, 0.5):.3f} p95_ms={percentile(starts, 0.95):.3f} "
          f"dangling={len(dangling)}")


main()
