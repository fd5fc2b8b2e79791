#!/usr/bin/env python3
"""Drives KorvexCmd live through its standard input and output for bench/live.sh.

  live_driver.py fresh   CMD DATA LETTER TREE COUNT          freshness of new files
  live_driver.py queries CMD DATA QUERIES LETTERS... [-- BUILD_LETTER]
                                                            query latency (idle, or
                                                            while BUILD_LETTER builds)
  live_driver.py memory  CMD DATA LETTER MODE               peak working set after preloading
  live_driver.py serve   CMD DATA LETTER MODE -- COMMAND...  COMMAND run while live serves
                                                            the pipe (after preloading)
  live_driver.py kills   CMD DATA LETTER TREE KILLS         killed at random moments

Prints key=value lines; exits 1 with the reason on stderr on a failure.
"""
import os
import random
import re
import subprocess
import sys
import time


def fail(message):
    print("live_driver: " + message, file=sys.stderr)
    sys.exit(1)


class Live:
    def __init__(self, cmd, data, letters, mode=None, log=None):
        args = ["wine", cmd, "live", "--data-root", data]
        if mode is not None:
            args += ["--mode", str(mode)]
        self.errors = open(log or os.devnull, "ab")
        self.p = subprocess.Popen(args + list(letters), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.errors, bufsize=0)

    def ask(self, line):
        """Sends a line, returns (seconds, answer lines) up to the empty line."""
        start = time.monotonic()
        self.p.stdin.write((line + "\n").encode("utf-8"))
        self.p.stdin.flush()
        lines = []
        while True:
            raw = self.p.stdout.readline()
            if not raw:
                fail("live ended while answering %r" % line)
            text = raw.decode("utf-8").rstrip("\r\n")
            if text == "":
                return time.monotonic() - start, lines
            lines.append(text)

    def status(self):
        return self.ask(":status")[1]

    def quit(self):
        try:
            self.p.stdin.write(b":quit\n")
            self.p.stdin.close()
        except OSError:
            pass
        code = self.p.wait(timeout=60)
        self.errors.close()
        return code

    def kill(self):
        self.p.kill()
        self.p.wait()
        self.errors.close()


def stage_of(status, letter):
    for line in status:
        m = re.match(r"%s: stage (\d)" % letter, line)
        if m:
            return int(m.group(1))
    return -1


def wait_complete(live, letter, limit_s=3600):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        status = live.status()
        if stage_of(status, letter) == 4 and not any("queue 0" not in l for l in status if l.startswith(letter + ":")):
            return status
        time.sleep(0.2)
    fail("%s: did not complete: %s" % (letter, status))


def pct(values, p):
    values = sorted(values)
    i = max(1, min(len(values), (p * len(values) + 99) // 100))
    return values[i - 1]


def fresh(cmd, data, letter, tree, count):
    live = Live(cmd, data, [letter])
    wait_complete(live, letter)
    folder = os.path.join(tree, "fresh")
    os.makedirs(folder, exist_ok=True)
    # The new folder reaches the index first, so that its files are what is timed.
    live.ask("warmupfolder")
    times = []
    for i in range(count):
        name = "freshfile%05dq" % i
        path = os.path.join(folder, name + ".txt")
        start = time.monotonic()
        with open(path, "w") as f:
            f.write("x")
        while True:
            _, lines = live.ask(name)
            if any(l.endswith(name + ".txt") for l in lines):
                break
            if time.monotonic() - start > 30:
                fail("%s was not listed within 30 s" % name)
            time.sleep(0.005)
        times.append((time.monotonic() - start) * 1000)
    live.quit()
    print("fresh_count=%d" % count)
    print("fresh_median_ms=%.0f" % pct(times, 50))
    print("fresh_p95_ms=%.0f" % pct(times, 95))


def queries(cmd, data, query_file, letters, build_letter):
    with open(query_file, encoding="utf-8") as f:
        qs = [q.split("\t")[0].strip() for q in f if not q.startswith("#")]
        qs = [q for q in qs if q]
    live = Live(cmd, data, letters + ([build_letter] if build_letter else []))
    for l in letters:
        wait_complete(live, l)
    if build_letter:
        # The other drive's build is running: stage 1 (names) or later, not complete.
        status = live.status()
        if stage_of(status, build_letter) == 4:
            fail("%s: was complete before the queries" % build_letter)
    times = []
    for q in qs * 3:
        seconds, _ = live.ask(q)
        times.append(seconds * 1000)
    building = stage_of(live.status(), build_letter) if build_letter else 4
    live.quit()
    print("queries=%d" % len(times))
    print("query_median_ms=%.1f" % pct(times, 50))
    print("query_p95_ms=%.1f" % pct(times, 95))
    if build_letter:
        print("build_stage_after=%d" % building)


def wait_preloaded(live, letter, mode, limit_s=1200):
    """Waits until the work mode's segments are in memory; returns (status, segments loaded)."""
    # A drive that is not complete within ten minutes fails the run rather than hold it.
    status = wait_complete(live, letter, 600)
    end = time.monotonic() + limit_s
    while True:
        line = [l for l in status if l.startswith(letter + ":")][0]
        m = re.search(r"segments (\d+) names, (\d+) content \((\d+) in memory\)", line)
        names, content, loaded = map(int, m.groups())
        want = 0 if mode == 0 else names if mode == 1 else names + content
        if loaded >= want:
            return status, loaded
        if time.monotonic() > end:
            fail("%s: %d of %d segments in memory after %d s" % (letter, loaded, want, limit_s))
        time.sleep(0.5)
        status = live.status()


def peak_mib(status):
    peak = [l for l in status if l.startswith("memory:")]
    m = re.search(r"peak ([0-9.]+) MiB", peak[0] if peak else "")
    if not m:
        fail("no memory line: %s" % status)
    return m.group(1)


def pipe_answered(status):
    line = [l for l in status if l.startswith("pipe:")]
    m = re.search(r"pipe: (\d+) answered", line[0] if line else "")
    if not m:
        fail("the engine pipe is not served: %s" % status)
    return int(m.group(1))


def memory(cmd, data, letter, mode):
    live = Live(cmd, data, [letter], mode=mode)
    status, loaded = wait_preloaded(live, letter, mode)
    live.quit()
    print("mode=%d" % mode)
    print("segments_loaded=%d" % loaded)
    print("peak_mib=%s" % peak_mib(status))


def serve(cmd, data, letter, mode, command):
    """Runs command while live serves the data root, after preloading; the command's
    output must end with served_runs=N, and live's pipe must have answered N."""
    live = Live(cmd, data, [letter], mode=mode)
    status, loaded = wait_preloaded(live, letter, mode)
    print("mode=%d" % mode)
    print("segments_loaded=%d" % loaded)
    print("peak_mib=%s" % peak_mib(status), flush=True)
    before = pipe_answered(status)
    run = subprocess.run(command, stdout=subprocess.PIPE)
    out = run.stdout.decode("utf-8", "replace").replace("\r", "")
    if run.returncode != 0:
        live.kill()
        fail("%s ended with %d" % (command[0], run.returncode))
    answered = pipe_answered(live.status()) - before
    m = re.search(r"served_runs=(\d+)", out)
    if not m or int(m.group(1)) != answered:
        live.kill()
        fail("live answered %d requests, the client sent %s" % (answered, m.group(1) if m else "?"))
    print(out, end="")
    print("live_answered=%d" % answered)
    print("peak_mib_after=%s" % peak_mib(live.status()))
    if live.quit() != 0:
        fail("live did not end cleanly")


def kills(cmd, data, letter, tree, count):
    rng = random.Random(17)
    folder = os.path.join(tree, "killed")
    os.makedirs(folder, exist_ok=True)
    made = []
    for k in range(count):
        live = Live(cmd, data, [letter], log=os.path.join(os.path.dirname(tree), "kills.log"))
        # Work in flight: new files while the engine builds, crawls and applies.
        for i in range(20):
            path = os.path.join(folder, "k%03d_%02d.txt" % (k, i))
            with open(path, "w") as f:
                f.write("killed %d %d" % (k, i))
            made.append(os.path.basename(path))
        time.sleep(rng.uniform(0.05, 2.0))
        live.kill()
        print("kill %d" % (k + 1), flush=True)
    live = Live(cmd, data, [letter], log=os.path.join(os.path.dirname(tree), "kills.log"))
    wait_complete(live, letter)
    missing = []
    for name in made:
        _, lines = live.ask(name[:-4])
        if not any(l.endswith(name) for l in lines):
            missing.append(name)
    code = live.quit()
    if missing:
        fail("%d files not found after the kills, e.g. %s" % (len(missing), missing[:3]))
    if code != 0:
        fail("the last live ended with %d" % code)
    print("kills=%d" % count)
    print("files_found=%d" % len(made))


def main():
    what = sys.argv[1]
    a = sys.argv[2:]
    if what == "fresh":
        fresh(a[0], a[1], a[2], a[3], int(a[4]))
    elif what == "queries":
        rest = a[3:]
        build = None
        if "--" in rest:
            build = rest[rest.index("--") + 1]
            rest = rest[:rest.index("--")]
        queries(a[0], a[1], a[2], rest, build)
    elif what == "memory":
        memory(a[0], a[1], a[2], int(a[3]))
    elif what == "serve":
        rest = a[4:]
        if rest[:1] != ["--"]:
            fail("serve: CMD DATA LETTER MODE -- COMMAND...")
        serve(a[0], a[1], a[2], int(a[3]), rest[1:])
    elif what == "kills":
        kills(a[0], a[1], a[2], a[3], int(a[4]))
    else:
        fail("unknown step " + what)


if __name__ == "__main__":
    main()
