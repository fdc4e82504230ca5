#!/usr/bin/env python3
"""Writes a one-page PDF that paints with two Separation colour spaces (DeviceRGB
alternates): "LH Forest Green" and "LH Theatre Red". Usage: write_separation_pdf.py OUT."""
import sys


def pdf(separations):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    ]
    spaces = b"".join(
        b"/CS%d [/Separation /%s /DeviceRGB %d 0 R] "
        % (i, name.replace(" ", "#20").encode(), 5 + i)
        for i, (name, _) in enumerate(separations))
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] "
                   b"/Resources << /ColorSpace << " + spaces + b">> >> /Contents 4 0 R >>")
    content = b"".join(b"/CS%d cs 1 scn %d 10 80 80 re f\n" % (i, 10 + 100 * i)
                       for i in range(len(separations)))
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream")
    for _, rgb in separations:
        objects.append(b"<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [%s] /N 1 >>"
                       % " ".join("%.3f" % (c / 255) for c in rgb).encode())
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(pdf([("LH Forest Green", (34, 98, 61)), ("LH Theatre Red", (176, 32, 45))]))
