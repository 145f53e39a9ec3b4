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
  reposts     COUNT reposts of part 1 of one yEnc file (each repost was
              checked against every part filed before it)
  mixed       COUNT messages mixing all of the above with sound multipart
              messages, boundaries that are prefixes of others, long lines
              and CR LF line ends (random, seeded with COUNT), for comparing
              results rather than measuring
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


def reposts(n, out):
    import zlib
    # "ABCDEF" shifted by 42 is "klmnop": no byte needs an escape.
    for i in range(n):
        out.write('From: a@b\nSubject: "r.bin" yEnc (1/2)\n\n')
        out.write("=ybegin part=1 total=2 line=128 size=12 name=r.bin\n=ypart begin=1 end=6\nklmnop\n")
        out.write("=yend size=6 part=1 pcrc32=%08x\n\n" % zlib.crc32(b"ABCDEF"))


def mixed(n, out):
    import base64
    import random
    rnd = random.Random(n)
    bounds = ["b", "b1", "b12", "x", "=_q"]

    def text():
        return rnd.choice(["hello\n", "--b1\n", "--x--\n", "-" * 300 + "\n", "a" * 260 + "--b\n", "\n",
                           "Content-Type: text/plain; boundary=\"b\"\n", "begin 644 t.bin\n", "end\n"])

    for i in range(n):
        kind = rnd.randrange(7)
        b = rnd.choice(bounds)
        msg = "From: a@b\nSubject: m%d.bin (%d/3)\nMIME-Version: 1.0\n" % (rnd.randrange(5), rnd.randrange(1, 4))
        if kind <= 2:
            msg += 'Content-Type: multipart/mixed; boundary="%s"\n\n' % b
            msg += "".join(text() for _ in range(rnd.randrange(4)))
            for _ in range(rnd.randrange(3)):
                if rnd.randrange(3):
                    msg += "--%s\n" % b
                msg += 'Content-Type: application/octet-stream; name="f%d.bin"\n' % rnd.randrange(4)
                msg += "Content-Transfer-Encoding: %s\n\n" % rnd.choice(["base64", "7bit", "x"])
                msg += base64.encodebytes(bytes(rnd.randrange(256) for _ in range(rnd.randrange(200)))).decode()
                msg += "".join(text() for _ in range(rnd.randrange(3)))
            if kind == 0:
                msg += "--%s--\n" % b
        elif kind == 3:
            msg += "\nbegin 644 u%d.bin\n" % rnd.randrange(3) + uu_line(b"abc") * rnd.randrange(1, 5)
            if rnd.randrange(2):
                msg += "`\nend\n"
        elif kind == 4:
            msg += 'Content-Type: message/partial; id="p%d"; number=%d; total=2\n\nbody\n' % (rnd.randrange(2), rnd.randrange(1, 3))
        else:
            msg += "\n" + "".join(text() for _ in range(rnd.randrange(5)))
        if rnd.randrange(4) == 0:
            msg = msg.replace("\n", "\r\n")
        out.write(msg + "\n")


FAMILIES = {f.__name__: f for f in (incomplete, boundary, partial, parts, samepart, reposts, mixed)}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in FAMILIES:
        sys.exit(__doc__)
    with open(sys.argv[3], "w") as f:
        FAMILIES[sys.argv[1]](int(sys.argv[2]), f)
