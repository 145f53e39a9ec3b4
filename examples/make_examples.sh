#!/usr/bin/env bash
# Makes the bundled sample inputs of quellin from the original files in
# examples/originals/ (which it creates first, deterministically):
#   news.spool    three news articles carrying sample.bin, uuencoded with
#                 sharutils uuencode and split into parts 1/3..3/3, stored in
#                 the scrambled order 2, 3, 1
#   mime.eml      a MIME mail with chart.png as a Base64 attachment (Python email)
#   notes.hqx     notes.txt in BinHex 4.0 (macutils binhex)
# Needs python3, uuencode (sharutils) and binhex (macutils).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p originals

python3 - <<'PY'
import random, struct, zlib

rng = random.Random(1997)
with open("originals/sample.bin", "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(2500)))

# A 48x48 gradient as a real PNG.
w = h = 48
raw = b"".join(b"\0" + bytes((x * 5, y * 5, (x + y) * 2) [i] for x in range(w) for i in range(3)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) \
    + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
with open("originals/chart.png", "wb") as f:
    f.write(png)

with open("originals/notes.txt", "w") as f:
    f.write("Notes for the weekly meeting\n\n")
    for i in range(1, 21):
        f.write(f"{i:2d}. item number {i} of the agenda, to be discussed in turn.\n")
PY

# news.spool: uuencode, cut the encoded lines into three parts.
uuencode originals/sample.bin sample.bin > sample.uue
python3 - <<'PY'
lines = open("sample.uue").read().splitlines(keepends=True)
n = len(lines)
cuts = [0, n // 3, 2 * n // 3, n]
articles = []
for i in range(3):
    body = "".join(lines[cuts[i]:cuts[i + 1]])
    articles.append(
        f"From news@news.example.org Mon Feb  3 12:0{i}:00 1997\n"
        f"Path: news.example.org!poster\n"
        f"From: poster@example.org (A. Poster)\n"
        f"Newsgroups: alt.binaries.test\n"
        f"Subject: sample.bin ({i + 1}/3)\n"
        f"Message-ID: <sample-{i + 1}@example.org>\n"
        f"Date: Mon, 3 Feb 1997 12:0{i}:00 GMT\n"
        f"Lines: {cuts[i + 1] - cuts[i] + 2}\n"
        f"\n"
        f"Here is part {i + 1} of 3 of sample.bin.\n\n"
        + body + "\n")
with open("news.spool", "w") as f:
    f.write(articles[1] + articles[2] + articles[0])
PY
rm -f sample.uue

# mime.eml: a text part and the PNG as a Base64 attachment.
python3 - <<'PY'
from email.message import EmailMessage
from email import policy
msg = EmailMessage()
msg["From"] = "Reporter <reporter@example.org>"
msg["To"] = "team@example.org"
msg["Subject"] = "This week's chart"
msg["Date"] = "Tue, 4 Feb 1997 09:30:00 +0000"
msg["Message-ID"] = "<chart-1@example.org>"
msg.set_content("Hello,\n\nthe chart of this week is attached.\n")
msg.add_attachment(open("originals/chart.png", "rb").read(), maintype="image", subtype="png",
                   filename="chart.png")
msg.set_boundary("=_quell_sample_boundary_=")
with open("mime.eml", "wb") as f:
    f.write(msg.as_bytes(policy=policy.SMTP.clone(linesep="\n")))
PY

# notes.hqx: BinHex 4.0 of the data fork.
(cd originals && binhex -d notes.txt) > notes.hqx

echo "made news.spool, mime.eml and notes.hqx from examples/originals/"
