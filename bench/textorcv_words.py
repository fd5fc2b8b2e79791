#!/usr/bin/env python3
"""Word agreement of TextorCv's text with a reference reading of each document.

Usage: textorcv_words.py LIST OURS_DIR REF_DIR
LIST holds the documents (Linux paths, one a line); OURS_DIR/N.txt is our text of
document N. The reference of a PDF is REF_DIR/N.txt (pdftotext); of an Office,
OpenDocument or EPUB file an independent reading of its ZIP and XML made here, with
openpyxl for the cell values of xlsx. Words are runs of letters and digits, compared as
multisets without regard to case. Prints one line per document and a summary; the
exit code is 1 when a document falls below 0.99 recall or precision.
"""
import collections
import html.parser
import posixpath
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
TEXT = "{urn:oasis:names:tc:opendocument:xmlns:text:1.0}"


def words(text):
    return collections.Counter(re.findall(r"\w+", text.lower()))


def xml_texts(z, names, tag):
    out = []
    for name in names:
        root = ET.fromstring(z.read(name))
        out.extend(e.text or "" for e in root.iter(tag))
    return " ".join(out)


def docx(z):
    names = [n for n in z.namelist()
             if re.fullmatch(r"word/(document|footnotes|endnotes|header\d*|footer\d*)\.xml", n)]
    return xml_texts(z, names, W + "t")


def pptx(z):
    names = [n for n in z.namelist() if re.fullmatch(r"ppt/(slides/slide|notesSlides/notesSlide)\d+\.xml", n)]
    # Slide numbers in the notes are fields, not text.
    out = []
    for name in names:
        root = ET.fromstring(z.read(name))
        skip = {id(t) for f in root.iter(A + "fld") for t in f.iter(A + "t")}
        out.extend(t.text or "" for t in root.iter(A + "t") if id(t) not in skip)
    return " ".join(out)


def xlsx(path):
    import openpyxl
    wb = openpyxl.load_workbook(path, data_only=True, read_only=True)
    out = []
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            out.extend(str(v) for v in row if v is not None)
    return " ".join(out)


def opendocument(z):
    root = ET.fromstring(z.read("content.xml"))
    out = []

    def walk(e, inside):
        here = e.tag in (TEXT + "p", TEXT + "h")
        if here and not inside:
            out.append("".join(e.itertext()))
        for c in e:
            walk(c, inside or here)

    walk(root, False)
    return " ".join(out)


class HtmlText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip:
            self.skip -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def epub(z):
    container = ET.fromstring(z.read("META-INF/container.xml"))
    opf_path = next(e.get("full-path") for e in container.iter() if e.tag.endswith("rootfile"))
    opf = ET.fromstring(z.read(opf_path))
    items = {e.get("id"): e for e in opf.iter() if e.tag.endswith("}item")}
    out = []
    for ref in (e for e in opf.iter() if e.tag.endswith("itemref")):
        item = items.get(ref.get("idref"))
        if item is None or "html" not in item.get("media-type", ""):
            continue
        name = posixpath.normpath(posixpath.join(posixpath.dirname(opf_path), item.get("href")))
        parser = HtmlText()
        parser.feed(z.read(name).decode("utf-8", "replace"))
        out.append("".join(parser.parts))
    return " ".join(out)


def reference(path, ref_file):
    ext = path.rsplit(".", 1)[-1].lower()
    if ext == "pdf":
        with open(ref_file, encoding="utf-8", errors="replace") as f:
            return f.read()
    if ext == "xlsx":
        return xlsx(path)
    with zipfile.ZipFile(path) as z:
        return {"docx": docx, "pptx": pptx, "odt": opendocument, "ods": opendocument, "odp": opendocument,
                "epub": epub}[ext](z)


def main():
    listing, ours_dir, ref_dir = sys.argv[1:4]
    with open(listing, encoding="utf-8") as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    worst_r = worst_p = 1.0
    below = 0
    per_type = collections.defaultdict(lambda: [0, 0, 0])
    for i, path in enumerate(paths):
        with open("%s/%d.txt" % (ours_dir, i), encoding="utf-8", errors="replace") as f:
            ours = words(f.read())
        ref = words(reference(path, "%s/%d.txt" % (ref_dir, i)))
        common = sum((ours & ref).values())
        n_ref, n_ours = sum(ref.values()), sum(ours.values())
        recall = common / n_ref if n_ref else (1.0 if not n_ours else 0.0)
        precision = common / n_ours if n_ours else (1.0 if not n_ref else 0.0)
        ext = path.rsplit(".", 1)[-1].lower()
        t = per_type[ext]
        t[0] += 1
        t[1] += n_ref
        t[2] += common
        flag = ""
        if recall < 0.99 or precision < 0.99:
            below += 1
            flag = "  BELOW 0.99"
            missing = list((ref - ours).most_common(5))
            extra = list((ours - ref).most_common(5))
            flag += "  missing %s extra %s" % (missing, extra)
        worst_r, worst_p = min(worst_r, recall), min(worst_p, precision)
        print("%-6s recall %.4f precision %.4f  %6d words  %s%s" % (ext, recall, precision, n_ref, path, flag))
    print("summary: %d documents, lowest recall %.4f, lowest precision %.4f, %d below 0.99"
          % (len(paths), worst_r, worst_p, below))
    for ext, (n, total, common) in sorted(per_type.items()):
        print("  %-5s %3d files %8d reference words, %.4f of them found" % (ext, n, total, common / total if total else 1))
    return 1 if below else 0


sys.exit(main())
