#!/usr/bin/env python3
"""Writes a synthetic folder tree for the name-index benchmark.

usage: name_tree.py FOLDER ENTRIES [SEED]

Names have realistic lengths and a mix of extensions; folders range from a few
entries to thousands and nest up to 24 levels; about one name in eight is Latin-1
and one in twelve is in another script. Files are sparse, with sizes from 0 bytes
to a few GB, so the tree costs little disk.
"""
import os
import random
import sys

EXTENSIONS = [
    ("jpg", 14), ("png", 8), ("gif", 2), ("txt", 8), ("dll", 6), ("exe", 3), ("h", 6), ("cpp", 5), ("c", 3),
    ("html", 4), ("htm", 2), ("css", 2), ("js", 5), ("json", 3), ("xml", 3), ("pdf", 3), ("doc", 2),
    ("docx", 2), ("xlsx", 1), ("mp3", 4), ("wav", 1), ("mp4", 1), ("zip", 1), ("dat", 2), ("log", 2),
    ("ini", 1), ("py", 2), ("md", 1), ("jpeg", 1), ("config", 1), ("", 6),
]
EXT_NAMES = [e for e, _ in EXTENSIONS]
EXT_WEIGHTS = [w for _, w in EXTENSIONS]
LATIN1 = "àáâäçèéêëìíîïñòóôöùúûüýÿßÀÉÖÜÆØÅæøå"
OTHER = ["日本語", "文書", "写真", "Документ", "отчёт", "Ελληνικά", "φωτο", "한국어", "中文资料", "עברית", "Łódź", "Čeština"]
WORDS = ["report", "image", "data", "backup", "final", "draft", "photo", "invoice", "notes", "project", "setup",
         "readme", "config", "module", "test", "sample", "index", "library", "music", "video", "archive", "design",
         "budget", "summary", "letter", "meeting", "holiday", "scan", "chapter", "release"]


def make_name(rng, folder):
    parts = [rng.choice(WORDS)]
    if rng.random() < 0.6:
        parts.append(str(rng.randint(1, 9999)))
    if rng.random() < 0.3:
        parts.append(rng.choice(WORDS))
    sep = rng.choice(["_", "-", " ", ""])
    base = sep.join(parts)
    r = rng.random()
    if r < 0.125:
        base = base[:3] + rng.choice(LATIN1) + base[3:] + rng.choice(LATIN1)
    elif r < 0.21:
        base = rng.choice(OTHER) + sep + base
    if rng.random() < 0.05:
        base = base.upper()
    if folder:
        return base if rng.random() < 0.9 else base + ".d"
    ext = rng.choices(EXT_NAMES, EXT_WEIGHTS)[0]
    return base + ("." + ext if ext else "")


def main():
    root, total = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    os.makedirs(root, exist_ok=True)
    made = 0
    # Breadth of each level: a few folders near the top, many small ones deeper, and a
    # few very wide ones (thousands of files).
    pending = [(root, 0)]
    while pending and made < total:
        folder, depth = pending.pop(rng.randrange(len(pending)) if rng.random() < 0.3 else -1)
        wide = rng.random() < 0.01
        files = rng.randint(1500, 4000) if wide else int(rng.expovariate(1 / 14))
        subfolders = 0 if depth >= 24 else (rng.randint(2, 12) if depth < 3 else int(rng.expovariate(1 / 1.6)))
        names = set()
        for _ in range(files + subfolders):
            if made >= total:
                break
            is_folder = len(names) >= files
            name = make_name(rng, is_folder)
            key = name.lower()
            if key in names or os.path.lexists(os.path.join(folder, name)):
                continue
            names.add(key)
            path = os.path.join(folder, name)
            # The Windows path (drive root + relative path) must stay within 259 units.
            if len(os.path.relpath(path, root)) + 3 > 250:
                continue
            if is_folder:
                os.mkdir(path)
                pending.append((path, depth + 1))
            else:
                with open(path, "wb") as f:
                    size = int(rng.lognormvariate(9, 3)) if rng.random() < 0.97 else 0
                    f.truncate(min(size, 1 << 34))
            made += 1
        if not pending and made < total:
            pending.append((root, 0))
    print(made)


if __name__ == "__main__":
    main()
