#!/usr/bin/env python3
"""Corpus and queries of the content-search benchmark.

usage: content_corpus.py corpus FOLDER MEGABYTES
         Copies the HTML and text files of this machine (/usr, /etc, /opt: *.html,
         *.htm, *.txt) and the gzip-compressed text documents of /usr/share/doc
         (changelogs, READMEs, unpacked to .txt) into FOLDER/real (at least 2,000
         files), then generates plain text (text_corpus.py) into FOLDER/gen until the
         whole corpus holds MEGABYTES.
       content_corpus.py queries FOLDER COUNT
         Prints COUNT queries, one a line, "kind<TAB>text": single words that few
         documents hold (rare), that many hold (common), two and three words, and
         phrases (adjacent words of a document), drawn with a fixed seed from the
         corpus's own words.
"""
import gzip
import os
import random
import re
import subprocess
import sys

WORD = re.compile(r"[A-Za-z][a-z]{3,11}")


# Real documents above this size (PostScript manuals, test logs) are left out, and
# copying stops at REAL_LIMIT bytes: the rest of the corpus is generated text.
MAX_FILE = 1000000
REAL_LIMIT = 60000000


def copy_real(folder):
    real = os.path.join(folder, "real")
    os.makedirs(real, exist_ok=True)
    n = 0
    total = 0
    for top in ("/usr", "/etc", "/opt"):
        for dirpath, dirnames, filenames in os.walk(top):
            if dirpath.startswith("/work"):
                continue
            for f in sorted(filenames):
                if not f.lower().endswith((".html", ".htm", ".txt")):
                    continue
                src = os.path.join(dirpath, f)
                try:
                    if os.path.islink(src) or not 0 < os.path.getsize(src) <= MAX_FILE:
                        continue
                    data = open(src, "rb").read()
                except OSError:
                    continue
                n += 1
                total += len(data)
                open(os.path.join(real, "%05d-%s" % (n, f[-60:])), "wb").write(data)
    for dirpath, dirnames, filenames in os.walk("/usr/share/doc"):
        for f in sorted(filenames):
            if not f.endswith(".gz"):
                continue
            src = os.path.join(dirpath, f)
            try:
                data = gzip.open(src).read()
            except (OSError, EOFError):
                continue
            if not data or len(data) > MAX_FILE or b"\0" in data[:4096]:
                continue
            if total + len(data) > REAL_LIMIT:
                return n
            n += 1
            total += len(data)
            name = "%05d-%s-%s.txt" % (n, os.path.basename(dirpath)[:30], f[:-3][:30])
            open(os.path.join(real, name), "wb").write(data)
    return n


def corpus(folder, megabytes):
    os.makedirs(folder, exist_ok=True)
    n = copy_real(folder)
    if n < 2000:
        sys.exit("only %d real documents on this machine" % n)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs)
    missing_mb = max(1, int((megabytes * 1e6 - size) / 1e6) + 1)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.check_call([sys.executable, os.path.join(here, "text_corpus.py"), os.path.join(folder, "gen"),
                           str(missing_mb), "1"], stdout=subprocess.DEVNULL)


def read_text(path):
    data = open(path, "rb").read()
    text = data.decode("utf-8", "replace")
    if path.lower().endswith((".html", ".htm")):
        text = re.sub(r"<[^>]*>", " ", text)
    return text


def queries(folder, count):
    rng = random.Random(7)
    docs = {}
    pairs = []
    triples = []
    paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs)
    for path in paths:
        words = [w.lower() for w in WORD.findall(read_text(path))]
        for w in set(words):
            docs[w] = docs.get(w, 0) + 1
        if "/real/" in path and len(words) > 3:
            for _ in range(2):
                i = rng.randrange(len(words) - 2)
                triples.append(tuple(words[i:i + 3]))
    vocabulary = sorted(docs)
    rare = [w for w in vocabulary if 2 <= docs[w] <= 5 and len(w) >= 6]
    medium = [w for w in vocabulary if 20 <= docs[w] <= 200 and len(w) >= 5]
    common = [w for w in vocabulary if docs[w] >= 500 and len(w) >= 4]
    out = []
    per = max(1, count // 6)
    for w in rng.sample(rare, per):
        out.append(("rare", w))
    for w in rng.sample(medium, per):
        out.append(("medium", w))
    for w in rng.sample(common, max(1, per // 2)):
        out.append(("common", w))
    for a, b in [(rng.choice(medium), rng.choice(common)) for _ in range(per)]:
        out.append(("two", a + " " + b))
    for a, b, c in [(rng.choice(medium), rng.choice(common), rng.choice(common)) for _ in range(per // 2)]:
        out.append(("three", a + " " + b + " " + c))
    while len(out) < count:
        out.append(("phrase", " ".join(rng.choice(triples)[:2])))
    for kind, text in out:
        print("%s\t%s" % (kind, text))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "corpus":
        corpus(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "queries":
        queries(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
