#!/usr/bin/env python3
"""Hostile PDFs (and one refused image) for the command's tests, written
to standard output.

  hostile_pdf.py objstm MIB   an object stream that inflates to MIB MiB (the
                              page object inside it, spaces after)
  hostile_pdf.py tree DEPTH   a page tree DEPTH nodes deep, one kid each, its
                              nodes in an object stream, one page at the bottom
  hostile_pdf.py wide COLUMNS  a page of two Group 4 images: /Im0, 8 white
                              pixels by 2 rows, then /Im1, COLUMNS wide
"""
import struct
import sys
import zlib


def deflate_spaces(head, mib):
    c = zlib.compressobj(9)
    parts = [c.compress(head)]
    chunk = b" " * (1 << 20)
    for _ in range(mib):
        parts.append(c.compress(chunk))
    parts.append(c.flush())
    return b"".join(parts)


def with_xref_stream(objects, in_stream):
    """objects: {number: body} written plainly; in_stream: {number: (stream, index)}."""
    out = b"%PDF-1.5\n"
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    size = max(list(objects) + list(in_stream)) + 2
    xref = size - 1
    offsets[xref] = len(out)
    rows = b""
    for n in range(size):
        if n in offsets:
            rows += b"\x01" + struct.pack(">I", offsets[n]) + b"\x00\x00"
        elif n in in_stream:
            rows += b"\x02" + struct.pack(">I", in_stream[n][0]) + struct.pack(">H", in_stream[n][1])
        else:
            rows += b"\x00" + struct.pack(">I", 0) + b"\xff\xff"
    out += (b"%d 0 obj\n<< /Type /XRef /W [1 4 2] /Size %d /Root 1 0 R /Length %d >>\nstream\n"
            % (xref, size, len(rows)) + rows + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xref]
    return out


def object_stream(bodies, first_number, extra=b""):
    """An object stream of bodies numbered from first_number, Flate-coded."""
    head, data = b"", b""
    for i, body in enumerate(bodies):
        head += b"%d %d " % (first_number + i, len(data))
        data += body + b"\n"
    return head, data


def main():
    kind, n = sys.argv[1], int(sys.argv[2])
    if kind == "objstm":
        head, data = object_stream([b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"], 3)
        coded = deflate_spaces(head + data, n)
        objects = {
            1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            4: b"<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
               % (len(head), len(coded)) + coded + b"\nendstream",
        }
        sys.stdout.buffer.write(with_xref_stream(objects, {3: (4, 0)}))
    elif kind == "tree":
        # Nodes 3 .. 3 + n - 1, the page 3 + n, all in object stream 3 + n + 1.
        bodies = []
        for i in range(n):
            parent = 2 if i == 0 else 3 + i - 1
            bodies.append(b"<< /Type /Pages /Parent %d 0 R /Kids [%d 0 R] /Count 1 >>" % (parent, 3 + i + 1))
        bodies.append(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] >>" % (3 + n - 1))
        head, data = object_stream(bodies, 3)
        coded = zlib.compress(head + data, 9)
        stm = 3 + n + 1
        objects = {
            1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            stm: b"<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n"
                 % (len(bodies), len(head), len(coded)) + coded + b"\nendstream",
        }
        sys.stdout.buffer.write(with_xref_stream(objects, {3 + i: (stm, i) for i in range(len(bodies))}))
    elif kind == "wide":
        # Two white rows: V0 each, then EOFB (two EOLs), padded to a byte.
        bits = "1" + "1" + "000000000001" * 2
        bits += "0" * (-len(bits) % 8)
        white = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

        def image(columns):
            return (b"<< /Type /XObject /Subtype /Image /Width %d /Height 2 /BitsPerComponent 1 /ColorSpace "
                    b"/DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d >> /Length %d >>\n"
                    b"stream\n" % (columns, columns, len(white)) + white + b"\nendstream")
        paint = b"/Im0 Do /Im1 Do"
        objects = {
            1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R "
               b"/Im1 5 0 R >> >> /Contents 6 0 R >>",
            4: image(8),
            5: image(n),
            6: b"<< /Length %d >>\nstream\n" % len(paint) + paint + b"\nendstream",
        }
        sys.stdout.buffer.write(with_xref_stream(objects, {}))
    else:
        sys.exit("hostile_pdf.py objstm MIB | tree DEPTH | wide COLUMNS")


if __name__ == "__main__":
    main()
