#!/usr/bin/env python3
"""Writes the tree of the index kill test: mostly names, a few small documents.

usage: kill_tree.py FOLDER ENTRIES [DOCUMENTS]

ENTRIES files and folders in all (the root not counted), in folders of about 40
entries nested up to 6 levels. DOCUMENTS of them (default 400) are small .txt and
.html files of a few words, so that the content stage of a rebuild is present but
short; every other file is an empty file of a type whose text is not indexed.
"""
import os
import random
import sys

WORDS = ["report", "image", "data", "backup", "final", "draft", "photo", "invoice", "notes", "project", "setup",
         "readme", "config", "module", "sample", "library", "music", "video", "archive", "design", "budget",
         "summary", "letter", "meeting", "holiday", "scan", "chapter", "release", "kettle", "orchard"]
NAME_ONLY = ["jpg", "png", "dll", "exe", "bin", "mp3", "zip", "dat", "iso", "obj"]


def main():
    root, total = sys.argv[1], int(sys.argv[2])
    documents = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    rng = random.Random(7)
    os.makedirs(root, exist_ok=True)
    made, docs = 0, 0
    every = max(1, total // max(1, documents))
    folders = [(root, 0)]
    while made < total:
        folder, depth = folders[rng.randrange(len(folders))]
        sub = os.path.join(folder, "%s%d" % (rng.choice(WORDS), made))
        os.mkdir(sub)
        made += 1
        if depth < 6:
            folders.append((sub, depth + 1))
        for i in range(min(40, total - made)):
            made += 1
            base = "%s_%s%d" % (rng.choice(WORDS), rng.choice(WORDS), i)
            if docs < documents and made % every == 0:
                docs += 1
                ext = "txt" if docs % 2 else "html"
                text = " ".join(rng.choice(WORDS) for _ in range(20))
                with open(os.path.join(sub, base + "." + ext), "w") as f:
                    f.write("<p>%s</p>" % text if ext == "html" else text)
            else:
                open(os.path.join(sub, base + "." + rng.choice(NAME_ONLY)), "wb").close()
    print(made)


if __name__ == "__main__":
    main()
