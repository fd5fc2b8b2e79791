#!/usr/bin/env python3
"""Writes a corpus of plain-text documents for the content-segment benchmark.

usage: text_corpus.py FOLDER MEGABYTES [SEED]

Documents are UTF-8 ".txt" files of 1 KB to 400 KB (most of them small, a few
long), in folders of up to 200 files. The text is sentences of words drawn with a
Zipf-like skew from a vocabulary of English-like words, numbers and names, with
one paragraph in twenty in another script (Latin-1 accents, Cyrillic, CJK), so that
the tokenizer sees every character class.
"""
import os
import random
import sys

SYLLABLES = ["ka", "lo", "mer", "tan", "vi", "sor", "pel", "dra", "qui", "ne", "bor", "ust", "fa", "ri",
             "gen", "cal", "to", "wes", "im", "zu", "pra", "chen", "ol", "tri", "na", "ves", "ho", "lin"]
OTHER = ["Größenänderung", "économie", "naïve", "Kraków", "отчёт", "документ", "система", "日本語の文書",
         "中文资料", "会議の議事録", "데이터", "Ελληνικά"]


def make_vocabulary(rng, size):
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 4))))
    return sorted(words)


def sentence(rng, vocabulary, weights):
    n = rng.randint(5, 18)
    words = rng.choices(vocabulary, weights=weights, k=n)
    if rng.random() < 0.2:
        words[rng.randrange(n)] = str(rng.randint(1, 99999))
    if rng.random() < 0.1:
        words[rng.randrange(n)] = words[0].capitalize() + "-" + rng.choice(vocabulary)
    text = " ".join(words)
    return text[0].upper() + text[1:] + rng.choice([".", ".", ".", "?", "!", ";"])


def document(rng, vocabulary, weights, size):
    parts = []
    total = 0
    while total < size:
        if rng.random() < 0.05:
            para = " ".join(rng.choice(OTHER) for _ in range(rng.randint(3, 12))) + "."
        else:
            para = " ".join(sentence(rng, vocabulary, weights) for _ in range(rng.randint(2, 8)))
        parts.append(para)
        total += len(para.encode("utf-8")) + 2
    return "\r\n\r\n".join(parts)


def main():
    folder, megabytes = sys.argv[1], float(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    vocabulary = make_vocabulary(rng, 20000)
    weights = [1.0 / (i + 1) ** 0.9 for i in range(len(vocabulary))]
    target = int(megabytes * 1_000_000)
    written = 0
    count = 0
    while written < target:
        sub = os.path.join(folder, "set%03d" % (count // 200))
        os.makedirs(sub, exist_ok=True)
        r = rng.random()
        size = rng.randint(1_000, 20_000) if r < 0.8 else rng.randint(20_000, 400_000)
        data = document(rng, vocabulary, weights, size).encode("utf-8")
        with open(os.path.join(sub, "doc%05d.txt" % count), "wb") as f:
            f.write(data)
        written += len(data)
        count += 1
    print("%d documents, %d bytes" % (count, written))


if __name__ == "__main__":
    main()
