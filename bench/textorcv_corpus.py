#!/usr/bin/env python3
"""Makes the benchmark documents of TextorCv from real texts of this machine.

Usage: textorcv_corpus.py OUTDIR PDF_WANTED TEXT_FILE...
Writes OUTDIR/md/*.md (for pandoc: docx, odt, epub, pptx), OUTDIR/docs/*.xlsx through
openpyxl, *.ods and *.odp through odfpy, and generated PDFs (gen-N.pdf) until there
are PDF_WANTED of them. Needs Debian's python3 with python3-openpyxl and python3-odf.
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "extract", "textorcv", "tests"))
from pdf_writer import make_pdf  # noqa: E402

import openpyxl  # noqa: E402
from odf.opendocument import OpenDocumentPresentation, OpenDocumentSpreadsheet  # noqa: E402
from odf.draw import Frame, Page, TextBox  # noqa: E402
from odf.style import MasterPage, PageLayout, PageLayoutProperties  # noqa: E402
from odf.table import Table, TableCell, TableRow  # noqa: E402
from odf.text import P  # noqa: E402

out, pdf_wanted, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
os.makedirs(os.path.join(out, "md"), exist_ok=True)
os.makedirs(os.path.join(out, "docs"), exist_ok=True)


def paragraphs(text):
    blocks = [re.sub(r"\s+", " ", b).strip() for b in re.split(r"\n\s*\n", text)]
    # Markdown would read these characters as markup; the words are what is compared.
    return [re.sub(r"[\\`*_{}\[\]<>#|!~^$]", " ", b) for b in blocks if b.strip()]


texts = []
for src in sources:
    with open(src, encoding="utf-8", errors="replace") as f:
        texts.append((os.path.basename(os.path.dirname(src)) or "text", paragraphs(f.read())))

for i, (name, paras) in enumerate(texts):
    with open(os.path.join(out, "md", "%02d-%s.md" % (i, name)), "w", encoding="utf-8") as f:
        f.write("# %s\n\n" % name)
        for k, p in enumerate(paras):
            # A slide every five paragraphs, each with a speaker note.
            if k and k % 5 == 0:
                f.write("# Part %d\n\n" % (k // 5))
            f.write(p + "\n\n")
            if k % 5 == 4:
                f.write("::: notes\nNote for part %d %s\n:::\n\n" % (k // 5, " ".join(p.split()[:6])))

    # Spreadsheet: one word-row per paragraph, numbers beside.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Words"
    for k, p in enumerate(paras[:400]):
        ws.append([k + 1] + p.split()[:12] + [k * 1.5])
    ws2 = wb.create_sheet("Totals")
    ws2.append(["paragraphs", len(paras)])
    wb.save(os.path.join(out, "docs", "%02d-%s.xlsx" % (i, name)))

    doc = OpenDocumentSpreadsheet()
    table = Table(name="Words")
    for k, p in enumerate(paras[:400]):
        row = TableRow()
        for word in p.split()[:12]:
            cell = TableCell()
            cell.addElement(P(text=word))
            row.addElement(cell)
        table.addElement(row)
    doc.spreadsheet.addElement(table)
    doc.save(os.path.join(out, "docs", "%02d-%s.ods" % (i, name)))

    pres = OpenDocumentPresentation()
    layout = PageLayout(name="layout")
    layout.addElement(PageLayoutProperties(pagewidth="28cm", pageheight="21cm"))
    pres.automaticstyles.addElement(layout)
    master = MasterPage(name="master", pagelayoutname=layout)
    pres.masterstyles.addElement(master)
    for k in range(0, min(len(paras), 200), 2):
        page = Page(masterpagename=master)
        frame = Frame(width="24cm", height="18cm", x="2cm", y="2cm")
        box = TextBox()
        for p in paras[k:k + 2]:
            box.addElement(P(text=p))
        frame.addElement(box)
        page.addElement(frame)
        pres.presentation.addElement(page)
    pres.save(os.path.join(out, "docs", "%02d-%s.odp" % (i, name)))

# Generated PDFs: the texts laid out 50 lines a page, 90 characters a line.
for n in range(pdf_wanted):
    name, paras = texts[n % len(texts)]
    lines = []
    for p in paras:
        words, line = p.split(), ""
        for w in words:
            if len(line) + len(w) + 1 > 90:
                lines.append(line)
                line = ""
            line = (line + " " + w).strip()
        if line:
            lines.append(line)
        lines.append("")
    lines = [ln.encode("cp1252", "replace").decode("cp1252") for ln in lines]
    pages = [lines[k:k + 50] for k in range(0, len(lines), 50)] or [["empty"]]
    with open(os.path.join(out, "docs", "gen-%02d.pdf" % n), "wb") as f:
        f.write(make_pdf(pages))
