#!/usr/bin/env python3
"""Writes inputs whose cost used to grow faster than their size.

usage: growth-families.py FAMILY COUNT OUTPUT

Families:
  incomplete  COUNT uuencoded files of about 40 bytes each: begin line and
              data lines, no end line (every pair meets in the merge passes)
  boundary    COUNT multipart messages whose boundary line never appears
              (each search for it would run to the end of the input)
  partial     COUNT duplicate message/partial pieces of one message
  parts       one uuencoded file in COUNT parts, one message per part
  samepart    COUNT files that each hold only a middle part numbered 2
              (every pair collides on the part number in the merge passes)
"""
import sys


def uu_line(data):
    def ch(v):
        return chr(0x60 if v == 0 else v + 0x20)
    out = [ch(len(data))]
    padded = data + b"\0" * (-len(data) % 3)
    for i in range(0, len(padded), 3):
        a, b, c = padded[i], padded[i + 1], padded[i + 2]
        out += [ch(a >> 2), ch(((a << 4) | (b >> 4)) & 63), ch(((b << 2) | (c >> 6)) & 63), ch(c & 63)]
    return "".join(out) + "\n"


def incomplete(n, out):
    for i in range(n):
        out.write("begin 644 f%d.bin\n" % i)
        out.write(uu_line(b"abc") * 4)


def boundary(n, out):
    for i in range(n):
        out.write("From: a@b\nSubject: m%d\nMIME-Version: 1.0\n" % i)
        out.write('Content-Type: multipart/mixed; boundary="b%d"\n\nnever\n\n' % i)


def partial(n, out):
    for i in range(n):
        out.write("From: a@b\nSubject: p\nMIME-Version: 1.0\n")
        out.write('Content-Type: message/partial; id="same@x"; number=1; total=2\n\nbody\n\n')


def parts(n, out):
    for i in range(1, n + 1):
        out.write("From: a@b\nSubject: big.bin (%d/%d)\n\n" % (i, n))
        if i == 1:
            out.write("begin 644 big.bin\n")
        out.write(uu_line(b"%06d" % i))
        if i == n:
            out.write("`\nend\n")
        out.write("\n")


def samepart(n, out):
    for i in range(n):
        out.write("From: a@b\nSubject: s%d.bin (2/3)\n\n" % i)
        out.write(uu_line(b"x" * 45) * 5 + "\n")


FAMILIES = {f.__name__: f for f in (incomplete, boundary, partial, parts, samepart)}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in FAMILIES:
        sys.exit(__doc__)
    with open(sys.argv[3], "w") as f:
        FAMILIES[sys.argv[1]](int(sys.argv[2]), f)
