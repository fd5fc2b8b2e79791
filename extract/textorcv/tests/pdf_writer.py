"""A minimal PDF writer: pages of text lines in Helvetica, optionally encrypted with
RC4 (standard security handler, revision 2) under an empty user password. It needs no
PDF tool; poppler and pdftotext read what it writes.
"""
import hashlib
import struct

# --- PDF ------------------------------------------------------------------------------

def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    i = j = 0
    result = bytearray()
    for b in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        result.append(b ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(result)


def serialize(objects, trailer_extra=b""):
    """The file: objects (numbered from 1, no gaps), their cross-reference table and
    the trailer, whose root is object 1."""
    body = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(body)
        body += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(body)
    count = max(objects) + 1
    body += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for num in range(1, count):
        body += b"%010d 00000 n \n" % offsets[num]
    body += b"trailer\n<< /Size %d /Root 1 0 R " % count + trailer_extra + b" >>\n"
    body += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(body)


PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def make_pdf(pages, encrypt_owner=None):
    """pages: list of lists of text lines. With encrypt_owner, RC4 40-bit encryption
    (standard handler, revision 2) with an empty user password."""
    file_id = hashlib.md5(b"korvex textorcv fixture").digest()
    objects = {}
    n_pages = len(pages)
    # 1 catalog, 2 pages, 3 font, then per page: page object and content stream
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = " ".join("%d 0 R" % (4 + 2 * i) for i in range(n_pages))
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n_pages)).encode()
    objects[3] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    key = None
    extra = b""
    if encrypt_owner is not None:
        p_value = -4  # every permission
        o_key = hashlib.md5(PAD if not encrypt_owner else (encrypt_owner.encode() + PAD)[:32]).digest()[:5]
        o_entry = rc4(o_key, PAD)
        key = hashlib.md5(PAD + o_entry + struct.pack("<i", p_value) + file_id).digest()[:5]
        u_entry = rc4(key, PAD)
        enc_num = 4 + 2 * n_pages
        objects[enc_num] = ("<< /Filter /Standard /V 1 /R 2 /O <%s> /U <%s> /P %d >>"
                            % (o_entry.hex(), u_entry.hex(), p_value)).encode()
        extra = (" /Encrypt %d 0 R" % enc_num).encode()

    def object_key(num):
        return hashlib.md5(key + struct.pack("<i", num)[:3] + b"\x00\x00").digest()[:10]

    for i, lines in enumerate(pages):
        page_num, content_num = 4 + 2 * i, 5 + 2 * i
        objects[page_num] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                             "/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content_num).encode()
        ops = ["BT", "/F1 12 Tf", "72 720 Td", "14 TL"]
        for line in lines:
            escaped = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
            ops.append("(%s) Tj T*" % escaped)
        ops.append("ET")
        stream = "\n".join(ops).encode("cp1252")
        if key is not None:
            stream = rc4(object_key(content_num), stream)
        objects[content_num] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"

    file_ids = b"/ID [<%s> <%s>]" % (file_id.hex().encode(), file_id.hex().encode())
    return serialize(objects, file_ids + extra)


def make_cjk_pdf(text):
    """One page showing text through a Japanese font that is not embedded and has no
    ToUnicode map: its codes are UCS-2 through the predefined CMap UniJIS-UCS2-H, so a
    reader finds the characters only with poppler-data's CMap and CID tables."""
    codes = "".join("%04X" % ord(c) for c in text)
    stream = ("BT /F1 24 Tf 72 720 Td <%s> Tj ET" % codes).encode()
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
           b"/Contents 4 0 R >>",
        4: b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /UniJIS-UCS2-H "
           b"/DescendantFonts [6 0 R] >>",
        6: b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MS-Mincho "
           b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R >>",
        7: b"<< /Type /FontDescriptor /FontName /MS-Mincho /Flags 6 /FontBBox [0 -141 1000 859] "
           b"/ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>",
    }
    return serialize(objects)
