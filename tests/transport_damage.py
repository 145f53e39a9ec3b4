#!/usr/bin/python3
"""Writes cases for the transport-damage property test.

Each case is a payload of random bytes, encoded by a writer apart from this
project (Python's email package with each of its policies, coreutils base64
at several line lengths, sharutils uuencode and uuencode -m, the sabyenc3
yEnc encoder, multi-part postings in a news batch or a mail folder), then
damaged the way transports damage mail and news. The verdict the decoder
owes each case: "exact" (only transport noise was added: the file must be
decoded byte for byte) or "any" (a line was cut or mangled, or the message
was cut: decoded byte for byte, or reported failed).

Usage: transport_damage.py OUTDIR SEED COUNT MAXSIZE

Writes OUTDIR/NNNN.in (the input), OUTDIR/NNNN.bin (the payload) and
OUTDIR/manifest, one line per case: "NNNN name expect writer damage".
"""

import base64
import email.policy
import random
import subprocess
import sys
import zlib
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

import sabyenc3

B64 = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")


def lines_of(text):
    return text.splitlines(keepends=True)


def run(argv, data):
    return subprocess.run(argv, input=data, stdout=subprocess.PIPE, check=True).stdout


def mark(lines, start_pred, stop_pred, first=0):
    """Indices of the data lines: after a line that start_pred accepts (and
    the blank line ending a header block when it is a header), up to one
    that stop_pred accepts."""
    data = []
    i = first
    while i < len(lines) and not start_pred(lines[i]):
        i += 1
    i += 1
    while i < len(lines) and lines[i].strip() == b"":
        i += 1
    while i < len(lines) and not stop_pred(lines[i]):
        if lines[i].strip() != b"":
            data.append(i)
        i += 1
    return data, i


def mime_data_lines(lines):
    """Data lines of the Base64 body parts of a MIME message."""
    data = []
    i = 0
    while i < len(lines):
        if lines[i].lower().startswith(b"content-transfer-encoding: base64"):
            j = i
            while j < len(lines) and lines[j].strip() != b"":
                j += 1
            j += 1
            while j < len(lines) and lines[j].strip() != b"" and not lines[j].startswith(b"--"):
                data.append(j)
                j += 1
            i = j
        else:
            i += 1
    return data


# ---------------------------------------------------------------------------
# Writers: each returns (lines, data line indices, part ends, kind) where
# part ends are the indices of the last data line of each part and kind is
# "multipart" (a MIME message with a closing boundary), "single" (no sign
# of the end but the data's own), "uu" (an end line), "uum" (Base64 between
# "begin-base64" and "===="), "yenc" or "posting".


def email_policy(rng, name, payload, policy_name):
    policy = {
        "default": email.policy.default,
        "SMTP": email.policy.SMTP,
        "SMTPUTF8": email.policy.SMTPUTF8,
        "strict": email.policy.strict,
    }[policy_name]
    msg = EmailMessage(policy=policy)
    msg["From"] = "sender@example.org"
    msg["To"] = "rcpt@example.org"
    msg["Subject"] = "file " + name
    single = rng.random() < 0.25
    if single:
        msg.set_content(payload, maintype="application", subtype="octet-stream", filename=name)
    else:
        msg.set_content("See the attached file.\n")
        msg.add_attachment(payload, maintype="application", subtype="octet-stream", filename=name)
    text = msg.as_bytes(policy=policy)
    if not text.endswith(b"\n"):
        text += b"\n"
    lines = lines_of(text)
    data = mime_data_lines(lines)
    return lines, data, [data[-1]] if data else [], "single" if single else "multipart"


def email_compat32(rng, name, payload):
    outer = MIMEMultipart()
    outer["From"] = "sender@example.org"
    outer["Subject"] = "file " + name
    outer.attach(MIMEText("See the attached file.\n"))
    part = MIMEApplication(payload, Name=name)
    part["Content-Disposition"] = 'attachment; filename="%s"' % name
    outer.attach(part)
    text = outer.as_bytes()
    if not text.endswith(b"\n"):
        text += b"\n"
    lines = lines_of(text)
    data = mime_data_lines(lines)
    return lines, data, [data[-1]] if data else [], "multipart"


def coreutils_base64(rng, name, payload, width):
    body = run(["base64", "-w", str(width)], payload)
    head = (
        b"From: sender@example.org\nSubject: file " + name.encode() + b"\nMIME-Version: 1.0\n"
        b'Content-Type: multipart/mixed; boundary="=-=cut=-="\n\n--=-=cut=-=\n'
        b"Content-Type: text/plain\n\nSee the attached file.\n\n--=-=cut=-=\n"
        b'Content-Type: application/octet-stream; name="' + name.encode() + b'"\n'
        b"Content-Transfer-Encoding: base64\n\n"
    )
    text = head + body + b"--=-=cut=-=--\n"
    lines = lines_of(text)
    data = mime_data_lines(lines)
    return lines, data, [data[-1]] if data else [], "multipart"


def sharutils(rng, name, payload, mime):
    argv = ["uuencode"] + (["-m"] if mime else []) + [name]
    body = run(argv, payload)
    text = b"From: sender@example.org\nSubject: file " + name.encode() + b"\n\nHere it is:\n\n" + body + b"\n-- \nsender\n"
    lines = lines_of(text)
    stop = (lambda l: l.rstrip(b"\r\n") == b"====") if mime else (lambda l: l.rstrip(b"\r\n") == b"end")
    data, _ = mark(lines, lambda l: l.startswith(b"begin"), stop)
    return lines, data, [data[-1]] if data else [], "uum" if mime else "uu"


def yenc(rng, name, payload):
    encoded, crc = sabyenc3.encode(payload)
    body = b"=ybegin line=128 size=%d name=%s\r\n" % (len(payload), name.encode())
    if encoded:
        body += encoded + b"\r\n"
    body += b"=yend size=%d crc32=%08x\r\n" % (len(payload), zlib.crc32(payload) & 0xFFFFFFFF)
    text = b"From: sender@example.org\nSubject: " + name.encode() + b' yEnc\n\n' + body
    lines = lines_of(text)
    data, _ = mark(lines, lambda l: l.startswith(b"=ybegin"), lambda l: l.startswith(b"=yend"))
    return lines, data, [data[-1]] if data else [], "yenc"


def posting(rng, name, payload, batch):
    """A uuencoded file posted in parts, with text before and a signature
    after the data of each; a news batch ("#! rnews N" before each
    article) or a mail folder ("From " lines)."""
    body = lines_of(run(["uuencode", name], payload))
    # Parts of at least six lines: fewer lines of data without begin or
    # end line are not told from text.
    count = max(1, min(rng.randint(2, 4), len(body) // 6))
    per = (len(body) + count - 1) // count
    pieces = [body[i:i + per] for i in range(0, len(body), per)]
    out = []
    data = []
    ends = []
    for number, piece in enumerate(pieces, 1):
        article = [
            b"Path: news.example.org!not-for-mail\n",
            b"From: poster@example.org\n",
            b"Newsgroups: alt.binaries.test\n",
            b"Subject: %s (%d/%d)\n" % (name.encode(), number, len(pieces)),
            b"Message-ID: <%d.%d@example.org>\n" % (rng.randint(0, 1 << 30), number),
            b"\n",
            b"Part %d of %d of %s\n" % (number, len(pieces), name.encode()),
            b"\n",
        ]
        first = len(article)
        article += piece
        article += [b"\n", b"-- \n", b"poster, 1 Example Street\n"]
        blob = b"".join(article)
        sep = b"#! rnews %d\n" % len(blob) if batch else b"From poster@example.org Mon Dec 14 20:00:00 2026\n"
        base = len(out) + 1
        out.append(sep)
        out += article
        idx = [base + first + k for k, l in enumerate(piece)
               if not l.startswith(b"begin") and l.rstrip(b"\n") != b"end"]
        data += idx
        if idx:
            ends.append(idx[-1])
    return out, data, ends, "posting"


WRITERS = [
    ("email-default", lambda r, n, p: email_policy(r, n, p, "default")),
    ("email-SMTP", lambda r, n, p: email_policy(r, n, p, "SMTP")),
    ("email-SMTPUTF8", lambda r, n, p: email_policy(r, n, p, "SMTPUTF8")),
    ("email-strict", lambda r, n, p: email_policy(r, n, p, "strict")),
    ("email-compat32", email_compat32),
    ("base64-w60", lambda r, n, p: coreutils_base64(r, n, p, 60)),
    ("base64-w64", lambda r, n, p: coreutils_base64(r, n, p, 64)),
    ("base64-w76", lambda r, n, p: coreutils_base64(r, n, p, 76)),
    ("base64-w100", lambda r, n, p: coreutils_base64(r, n, p, 100)),
    ("base64-w300", lambda r, n, p: coreutils_base64(r, n, p, 300)),
    ("uuencode", lambda r, n, p: sharutils(r, n, p, False)),
    ("uuencode-m", lambda r, n, p: sharutils(r, n, p, True)),
    ("yenc", yenc),
    ("posting-rnews", lambda r, n, p: posting(r, n, p, True)),
    ("posting-mbox", lambda r, n, p: posting(r, n, p, False)),
]

# ---------------------------------------------------------------------------
# Damage


def split_end(line):
    if line.endswith(b"\r\n"):
        return line[:-2], b"\r\n"
    if line.endswith(b"\n"):
        return line[:-1], b"\n"
    return line, b""


def trailing_blanks(rng, lines, data, ends, kind):
    for i in data:
        if rng.random() < 0.5:
            text, end = split_end(lines[i])
            lines[i] = text + bytes(rng.choice(b" \t") for _ in range(rng.randint(1, 4))) + end
    return lines, "exact"


def line_ends(rng, lines, data, ends, kind):
    mixed = rng.random() < 0.5
    for i in range(len(lines)):
        if mixed and rng.random() < 0.5:
            continue
        text, end = split_end(lines[i])
        if end == b"\n":
            lines[i] = text + b"\r\n"
        elif end == b"\r\n":
            lines[i] = text + b"\n"
    return lines, "exact"


def line_cut(rng, lines, data, ends, kind):
    i = rng.choice(data)
    text, end = split_end(lines[i])
    if len(text) < 2:
        return None
    keep = rng.randint(1, len(text) - 1)
    # The last line of the data ends where its writer ended it: cut there
    # to whole groups it is a valid encoding of fewer bytes, which no
    # decoder can tell. At the end of a part of a posting, a line cut to
    # a few characters reads like the text that follows data.
    if i == data[-1] and kind != "uu":
        return None
    # Base64 lines have one width, the first line's, and a last line no
    # wider: with only two lines, the first cut to whole groups no shorter
    # than the last is again such an encoding of fewer bytes.
    if kind in ("multipart", "single", "uum") and len(data) == 2 and i == data[0]:
        last, _ = split_end(lines[data[1]])
        if keep % 4 == 0 and keep >= len(last.rstrip(b" \t")):
            return None
    if i in ends and kind == "posting" and keep < 8:
        keep = 8 if len(text) > 8 else None
        if keep is None:
            return None
    lines[i] = text[:keep] + end
    return lines, "any"


def bad_chars(rng, lines, data, ends, kind):
    i = rng.choice(data)
    text, end = split_end(lines[i])
    if not text:
        return None
    if kind in ("uu", "posting"):
        # Every printable character is in the UU alphabet: the bytes a
        # transport mangles are 8-bit and control bytes.
        choices = [0x80, 0xE9, 0xFF, 0x01, 0x1B]
    elif kind == "yenc":
        return None
    else:
        choices = list(b"!*?#%$&") + [0xE9]
    t = bytearray(text)
    for _ in range(rng.randint(1, 3)):
        t[rng.randrange(len(t))] = rng.choice(choices)
    if bytes(t) == text:
        return None
    lines[i] = bytes(t) + end
    return lines, "any"


def line_dropped(rng, lines, data, ends, kind):
    # Without a check sum a lost whole line leaves a valid encoding of other
    # bytes; yEnc's CRC shows it.
    if kind != "yenc":
        return None
    del lines[rng.choice(data)]
    return lines, "any"


def tail_cut(rng, lines, data, ends, kind):
    # A single-part Base64 body has no sign of its end but its data's.
    if kind == "single":
        return None
    i = rng.choice(data)
    text, end = split_end(lines[i])
    keep = rng.randint(0, len(text))
    return lines[:i] + [text[:keep]], "any"


DAMAGES = [
    ("none", lambda r, l, d, e, k: (l, "exact")),
    ("blanks", trailing_blanks),
    ("line-ends", line_ends),
    ("line-cut", line_cut),
    ("bad-chars", bad_chars),
    ("line-dropped", line_dropped),
    ("tail-cut", tail_cut),
]


def payload_size(rng, max_size):
    roll = rng.random()
    if roll < 0.05:
        return 0
    if roll < 0.6:
        return rng.randint(1, 3000)
    if roll < 0.95:
        return rng.randint(3000, min(60000, max_size))
    return rng.randint(0, max_size)


def main():
    outdir, seed, count, max_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    manifest = []
    for n in range(count):
        rng = random.Random(seed * 1000003 + n)
        while True:
            writer_name, writer = rng.choice(WRITERS)
            damage_name, damage = rng.choice(DAMAGES)
            size = payload_size(rng, max_size)
            payload = rng.randbytes(size)
            name = "f%04d.bin" % n
            lines, data, ends, kind = writer(rng, name, payload)
            if not data and damage_name not in ("none", "line-ends"):
                continue
            result = damage(rng, list(lines), data, ends, kind)
            if result is None:
                continue
            damaged, expect = result
            # A file of no bytes has no data lines to find, and Base64 of
            # fewer than four lines after "begin-base64" is not found as
            # data: how they are found is judged apart from this test.
            if not data or (kind == "uum" and len(data) < 4):
                expect = "any"
            # yEnc lines keep their blanks: whether they are noise there is
            # judged apart from this test.
            if kind == "yenc" and damage_name == "blanks":
                expect = "any"
            break
        with open("%s/%04d.in" % (outdir, n), "wb") as f:
            f.write(b"".join(damaged))
        with open("%s/%04d.bin" % (outdir, n), "wb") as f:
            f.write(payload)
        manifest.append("%04d %s %s %s %s\n" % (n, name, expect, writer_name, damage_name))
    with open(outdir + "/manifest", "w") as f:
        f.writelines(manifest)


if __name__ == "__main__":
    main()
