#!/usr/bin/env python3
"""Writes the small documents the TextorCv tests read, into the folder given.

PDFs are written by hand (no PDF tool is needed); Office, OpenDocument and EPUB files
are ZIP archives of hand-written XML. Each document holds marker words that the tests
look for, and words that must never come out (deleted text, field codes, math).
"""
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdf_writer import make_cjk_pdf, make_pdf  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


# --- PDF ----------------------------------------------------------------------

with open(path("plain.pdf"), "wb") as f:
    f.write(make_pdf([["Korvex portable document alpha", "second line gamma"], ["next page beta"]]))
with open(path("encrypted.pdf"), "wb") as f:
    f.write(make_pdf([["secret ledger omega"]], encrypt_owner="owner-password"))
with open(path("truncated.pdf"), "wb") as f:
    f.write(make_pdf([["cut short"]])[:40])
with open(path("truncated-late.pdf"), "wb") as f:   # its pages are there, its trailer is not
    whole = make_pdf([["cut late"], ["second page"]])
    f.write(whole[:whole.index(b"xref")])
with open(path("cjk.pdf"), "wb") as f:
    f.write(make_cjk_pdf("\u65e5\u672c\u8a9e\u306e\u6587\u66f8"))
with open(path("not-a.pdf"), "wb") as f:
    f.write(b"This is plain text with a .pdf name.\n")


# --- ZIP packages ---------------------------------------------------------------------

def package(name, parts, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path(name), "w", compression) as z:
        for part, data in parts:
            if isinstance(data, str):
                data = data.encode("utf-8")
            # EPUB wants its mimetype first and stored.
            z.writestr(zipfile.ZipInfo(part) if part != "mimetype" else zipfile.ZipInfo(part),
                       data, zipfile.ZIP_STORED if part == "mimetype" else compression)


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
MC = 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def rels(items):
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"%s/>'
                   % (i, OFFICE, t, target, ' TargetMode="External"' if ext else "")
                   for i, t, target, ext in items)
    return '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">%s</Relationships>' % (RELS, body)


def word_part(root, inner, doctype=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>%s<w:%s %s %s %s>%s</w:%s>'
            % (doctype, root, W, R, MC, inner, root))


def para(*runs):
    return "<w:p>%s</w:p>" % "".join(runs)


def run(text):
    return '<w:r><w:t xml:space="preserve">%s</w:t></w:r>' % text


DOCX_BODY = (
    "<w:body>"
    + '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>'
    + run("Quarterly") + "<w:r><w:tab/></w:r>" + run("report") + "</w:p>"
    + para(run("kept "), '<w:del w:id="1"><w:r><w:delText>deletedword</w:delText></w:r></w:del>', run("words"))
    + para('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE fieldcode </w:instrText></w:r>',
           run("shownfield"))
    + para(run("line one"), "<w:r><w:br/></w:r>", run("line two"))
    + "<w:tbl><w:tr><w:tc>" + para(run("cellA")) + "</w:tc><w:tc>" + para(run("cellB")) + "</w:tc></w:tr></w:tbl>"
    + para('<mc:AlternateContent><mc:Choice Requires="wps">' + run("textbox") + "</mc:Choice>"
           + "<mc:Fallback>" + run("fallbackcopy") + "</mc:Fallback></mc:AlternateContent>")
    + para(run("Unicode caf\u00e9 \u65e5\u672c"))
    + "</w:body>")

CONTENT_TYPES = '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'


def docx(name, document, extra_parts=()):
    package(name, [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml", False)])),
        ("word/document.xml", document),
        ("word/_rels/document.xml.rels", rels([
            ("rId1", "footnotes", "footnotes.xml", False),
            ("rId2", "endnotes", "endnotes.xml", False),
            ("rId3", "header", "header1.xml", False),
            ("rId4", "footer", "footer1.xml", False),
            ("rId5", "hyperlink", "http://example.invalid/", True)])),
        ("word/footnotes.xml", word_part("footnotes", '<w:footnote w:id="1">' + para(run("footnoteword")) + "</w:footnote>")),
        ("word/endnotes.xml", word_part("endnotes", '<w:endnote w:id="1">' + para(run("endnoteword")) + "</w:endnote>")),
        ("word/header1.xml", word_part("hdr", para(run("headerword")))),
        ("word/footer1.xml", word_part("ftr", para(run("footerword")))),
    ] + list(extra_parts))


docx("sample.docx", word_part("document", DOCX_BODY))

# A long document for the capacity tests: "word0001 word0002 ..." then an emoji.
long_text = " ".join("word%04d" % i for i in range(1, 2001))
docx("long.docx", word_part("document", "<w:body>" + para(run(long_text)) + "</w:body>"))
docx("emoji.docx", word_part("document", "<w:body>" + para(run("abc\U0001F600def")) + "</w:body>"))

# An external entity: the file exists and must never be read into the text.
with open(path("secret.txt"), "w") as f:
    f.write("topsecretcontent\n")
secret_url = "file:///" + path("secret.txt").lstrip("/")
docx("external-entity.docx", word_part(
    "document", "<w:body>" + para(run("before &ext; after")) + "</w:body>",
    doctype='<!DOCTYPE w:document [<!ENTITY ext SYSTEM "%s">]>' % secret_url))
# The same through a parameter entity that would pull an outside DTD.
docx("external-dtd.docx", word_part(
    "document", "<w:body>" + para(run("visible")) + "</w:body>",
    doctype='<!DOCTYPE w:document [<!ENTITY %% remote SYSTEM "%s"> %%remote;]>' % secret_url))
# Billion laughs: each entity ten times the one before.
laughs = '<!ENTITY lol0 "lol">' + "".join(
    '<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1)) * 10) for i in range(1, 10))
docx("entity-bomb.docx", word_part("document", "<w:body>" + para(run("&lol9;")) + "</w:body>",
                                   doctype="<!DOCTYPE w:document [%s]>" % laughs))

# Zip bombs: an entry inflating far beyond the limit, honestly declared, and one whose
# headers claim a small size.
BOMB_BYTES = 80 * 1024 * 1024


def write_bomb(name):
    with zipfile.ZipFile(path(name), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", rels([("rId1", "officeDocument", "word/document.xml", False)]))
        with z.open("word/document.xml", "w", force_zip64=True) as part:
            part.write(word_part("document", "<w:body>" + para(run("bomb"))).encode()[:-len("</w:document>")])
            block = b" " * (1024 * 1024)
            for _ in range(BOMB_BYTES // len(block)):
                part.write(block)
            part.write(b"</w:body></w:document>")


write_bomb("bomb.docx")
write_bomb("bomb-lying.docx")
with open(path("bomb-lying.docx"), "r+b") as f:
    data = bytearray(f.read())
    # Every header of the big entry claims 1,000 bytes: the local header, its zip64
    # extra field and the central directory entry.
    name = b"word/document.xml"
    for sig in (b"PK\x03\x04", b"PK\x01\x02"):
        at = 0
        while True:
            at = data.find(sig, at)
            if at < 0:
                break
            if sig == b"PK\x03\x04":
                name_len, extra_len = struct.unpack_from("<HH", data, at + 26)
                fname = bytes(data[at + 30:at + 30 + name_len])
                size_at, extra_at = at + 22, at + 30 + name_len
            else:
                name_len, extra_len = struct.unpack_from("<HH", data, at + 28)
                fname = bytes(data[at + 46:at + 46 + name_len])
                size_at, extra_at = at + 24, at + 46 + name_len
            if fname == name:
                if struct.unpack_from("<I", data, size_at)[0] == 0xFFFFFFFF:
                    # zip64 extra: header id 1, then the uncompressed size first
                    e = extra_at
                    while e < extra_at + extra_len:
                        hid, hlen = struct.unpack_from("<HH", data, e)
                        if hid == 1:
                            struct.pack_into("<Q", data, e + 4, 1000)
                        e += 4 + hlen
                else:
                    struct.pack_into("<I", data, size_at, 1000)
            at += 4
    f.seek(0)
    f.write(data)

# Damaged archives: the central directory cut away, and a deflated part with its bytes
# overwritten (its CRC no longer matches).
with open(path("sample.docx"), "rb") as f:
    good = f.read()
with open(path("truncated.docx"), "wb") as f:
    f.write(good[:len(good) // 2])
corrupt = bytearray(good)
at = corrupt.find(b"word/document.xml") + len("word/document.xml") + 10
for k in range(at, at + 40):
    corrupt[k] ^= 0x5A
with open(path("corrupt.docx"), "wb") as f:
    f.write(bytes(corrupt))

# --- Excel ---------------------------------------------------------------------------

S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'


def sheet(rows):
    body = ""
    for r, cells in enumerate(rows, 1):
        body += '<row r="%d">%s</row>' % (r, "".join(cells))
    return '<?xml version="1.0" encoding="UTF-8"?><worksheet %s %s><sheetData>%s</sheetData></worksheet>' % (S, R, body)


package("sample.xlsx", [
    ("[Content_Types].xml", CONTENT_TYPES),
    ("_rels/.rels", rels([("rId1", "officeDocument", "xl/workbook.xml", False)])),
    ("xl/workbook.xml", '<?xml version="1.0"?><workbook %s %s><sheets>'
                        '<sheet name="First" sheetId="1" r:id="rId2"/><sheet name="Second" sheetId="2" r:id="rId1"/>'
                        "</sheets></workbook>" % (S, R)),
    ("xl/_rels/workbook.xml.rels", rels([("rId1", "worksheet", "worksheets/sheet1.xml", False),
                                         ("rId2", "worksheet", "worksheets/sheet2.xml", False),
                                         ("rId3", "sharedStrings", "sharedStrings.xml", False)])),
    ("xl/sharedStrings.xml", '<?xml version="1.0"?><sst %s><si><t>Revenue</t></si>'
                             "<si><r><t>rich</t></r><r><t>text</t></r><rPh><t>phonetic</t></rPh></si></sst>" % S),
    # sheet2.xml is the first sheet of the workbook
    ("xl/worksheets/sheet2.xml", sheet([['<c r="A1" t="s"><v>0</v></c>', '<c r="B1"><v>1234.5</v></c>'],
                                        ['<c r="A2" t="s"><v>1</v></c>', '<c r="B2" t="b"><v>1</v></c>']])),
    ("xl/worksheets/sheet1.xml", sheet([['<c r="A1" t="inlineStr"><is><t>inlinecell</t></is></c>',
                                         '<c r="B1"><f>SUM(1,2)</f><v>3</v></c>']])),
])

# --- PowerPoint ----------------------------------------------------------------------

P = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'


def slide(root, words):
    paras = "".join("<a:p><a:r><a:t>%s</a:t></a:r></a:p>" % w for w in words)
    return ('<?xml version="1.0"?><p:%s %s %s %s><p:cSld><p:spTree><p:sp><p:txBody>%s</p:txBody></p:sp>'
            "</p:spTree></p:cSld></p:%s>" % (root, P, A, R, paras, root))


package("sample.pptx", [
    ("[Content_Types].xml", CONTENT_TYPES),
    ("_rels/.rels", rels([("rId1", "officeDocument", "ppt/presentation.xml", False)])),
    ("ppt/presentation.xml", '<?xml version="1.0"?><p:presentation %s %s><p:sldIdLst>'
                             '<p:sldId id="256" r:id="rId7"/><p:sldId id="257" r:id="rId3"/>'
                             "</p:sldIdLst></p:presentation>" % (P, R)),
    ("ppt/_rels/presentation.xml.rels", rels([("rId3", "slide", "slides/slide1.xml", False),
                                             ("rId7", "slide", "slides/slide2.xml", False)])),
    ("ppt/slides/slide2.xml", slide("sld", ["openingslide", "intro"])),
    ("ppt/slides/_rels/slide2.xml.rels", rels([("rId1", "notesSlide", "../notesSlides/notesSlide2.xml", False)])),
    ("ppt/notesSlides/notesSlide2.xml", slide("notes", ["speakernote"])),
    ("ppt/slides/slide1.xml", slide("sld", ["closingslide"])),
])

# --- OpenDocument --------------------------------------------------------------------

ODF_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"')


def odf(name, mimetype, body):
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s><office:body>%s'
               "</office:body></office:document-content>" % (ODF_NS, body))
    package(name, [("mimetype", mimetype), ("content.xml", content),
                   ("META-INF/manifest.xml", '<?xml version="1.0"?><manifest/>')])


odf("sample.odt", "application/vnd.oasis.opendocument.text",
    "<office:text><text:h>Opening heading</text:h>"
    "<text:p>spaced<text:s text:c=\"3\"/>out<text:tab/>tabbed<text:line-break/>broken</text:p>"
    "<text:tracked-changes><text:changed-region><text:deletion><text:p>removedword</text:p>"
    "</text:deletion></text:changed-region></text:tracked-changes>"
    "<text:p>Final <text:span>spanned</text:span> paragraph</text:p></office:text>")
odf("sample.ods", "application/vnd.oasis.opendocument.spreadsheet",
    "<office:spreadsheet><table:table><table:table-row>"
    "<table:table-cell><text:p>alpha</text:p></table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"5\"/>"
    "<table:table-cell><text:p>beta</text:p><text:p>gamma</text:p></table:table-cell>"
    "</table:table-row><table:table-row><table:table-cell><text:p>42</text:p></table:table-cell>"
    "</table:table-row></table:table></office:spreadsheet>")
odf("sample.odp", "application/vnd.oasis.opendocument.presentation",
    "<office:presentation><draw:page><draw:frame><draw:text-box><text:p>slideone</text:p></draw:text-box>"
    "</draw:frame><presentation:notes><draw:frame><draw:text-box><text:p>noteone</text:p></draw:text-box>"
    "</draw:frame></presentation:notes></draw:page><draw:page><draw:frame><draw:text-box>"
    "<text:p>slidetwo</text:p></draw:text-box></draw:frame></draw:page></office:presentation>")

# --- EPUB ----------------------------------------------------------------------------


def xhtml(title, body):
    return ('<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">'
            "<head><title>%s</title><style>p { color: red }</style></head><body>%s</body></html>" % (title, body))


package("sample.epub", [
    ("mimetype", "application/epub+zip"),
    ("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" '
                               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                               '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                               "</rootfiles></container>"),
    ("OEBPS/content.opf", '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
                          "<manifest>"
                          '<item id="c1" href="text/chapter%201.xhtml" media-type="application/xhtml+xml"/>'
                          '<item id="c2" href="text/chapter2.xhtml" media-type="application/xhtml+xml"/>'
                          '<item id="img" href="cover.png" media-type="image/png"/>'
                          '</manifest><spine><itemref idref="c2"/><itemref idref="img"/><itemref idref="c1"/>'
                          "</spine></package>"),
    ("OEBPS/text/chapter2.xhtml", xhtml("Two", "<h1>Prologue</h1><p>firstread &amp; story</p>")),
    ("OEBPS/text/chapter 1.xhtml", xhtml("One", "<p>secondread <b>bold</b>word</p>")),
    ("OEBPS/cover.png", b"\x89PNG\r\n\x1a\nnot really"),
])

# --- TeX -----------------------------------------------------------------------------

with open(path("sample.tex"), "w", encoding="utf-8") as f:
    f.write(r"""\documentclass[12pt]{article}
\usepackage{amsmath}
% a comment with commentword
\begin{document}
\section{Introduction}\label{sec:intro}
Plain \emph{emphasised} text with inline math $x^2 + mathword$ and 50\% done.
\begin{equation}
  E = mc^2 \quad displayword
\end{equation}
Caf\'e na\"ive \[ bracketmath \] after~tilde.
A price of $5 is no math.

Next paragraph stays.
\begin{verbatim}
verbatim \textbf{kept}
\end{verbatim}
\end{document}
""")

# Names beyond ASCII reach every reader through wide-character file calls.
import shutil  # noqa: E402
for source, ext in (("plain.pdf", "pdf"), ("sample.docx", "docx"), ("sample.epub", "epub"), ("sample.tex", "tex")):
    shutil.copyfile(path(source), path("r\u00e9sum\u00e9 \u65e5\u672c." + ext))
