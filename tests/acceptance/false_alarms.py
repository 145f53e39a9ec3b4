#!/usr/bin/python3
"""A discussion mailbox that holds no file but three, decoded with quellin.

The mailbox is built fresh on every run by Python's email package: 200
plain text messages of the kinds that look like encoded data without being
any (prose about uuencode and yEnc that quotes begin lines and "=ybegin"
lines, PGP signed messages and public-key blocks, SSH public and private
keys, certificates, base64 blobs inside JSON, lines of "MMMM", quoted
"> M..." replies of uuencoded posts, runs of base64 text pasted into
several messages of one thread), and among them three real files: a
uuencoded file, a yEnc post and a MIME Base64 attachment.

`quellin -L -i -p out/` must write exactly the three files, byte-exact,
report no failure and exit 0. A second mailbox holds the same kinds of text
in messages without MIME headers.

    false_alarms.py --quellin PATH      check quellin, exit 1 on a fault
    false_alarms.py --keep DIR ...      leave the mailboxes in DIR
"""

import argparse
import base64
import binascii
import email.policy
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import textwrap
import zlib
from email.message import EmailMessage, Message

RNG = random.Random(20261214)

# Lines as long as the text has them (keys, JSON), in 7bit or 8bit.
TEXT_POLICY = email.policy.default.clone(max_line_length=0)

WORDS = ("the of and to in is that it for on with as was at by this be from or an are "
         "but not have had his they you which one were all we can her has there been "
         "if more when will would who so no file line mail news reader decoder header "
         "data encoding name part post group archive message attachment binary text").split()

NAMES = ["notes.txt", "report.pdf", "photo.jpg", "archive.zip", "setup.exe", "a.out",
         "song.mp3", "paper.ps", "image.gif", "data.tar.gz", "readme", "tool.c"]


def blob(size):
    return bytes(RNG.getrandbits(8) for _ in range(size))


def sentence(n=None):
    n = n or RNG.randint(6, 14)
    words = [RNG.choice(WORDS) for _ in range(n)]
    return " ".join(words).capitalize() + "."


def prose(lines):
    text = " ".join(sentence() for _ in range(lines * 2))
    return textwrap.fill(text, 72) + "\n"


def b64_lines(data, width=64):
    text = base64.b64encode(data).decode("ascii")
    return [text[i:i + width] for i in range(0, len(text), width)]


def uu_line(chunk):
    enc = bytes([32 + len(chunk)])
    for j in range(0, len(chunk), 3):
        g = chunk[j:j + 3].ljust(3, b"\0")
        n = (g[0] << 16) | (g[1] << 8) | g[2]
        enc += bytes(32 + ((n >> s) & 63) for s in (18, 12, 6, 0))
    return enc.replace(b" ", b"`").decode("ascii")


def uu_lines(data):
    return [uu_line(data[i:i + 45]) for i in range(0, len(data), 45)]


def yenc_lines(data, width=128):
    out, line = [], bytearray()
    for byte in data:
        c = (byte + 42) % 256
        if c in (0, 10, 13, 61) or (not line and c in (9, 32, 46)) or \
                (len(line) >= width - 1 and c in (9, 32)):
            line += b"=" + bytes([(c + 64) % 256])
        else:
            line.append(c)
        if len(line) >= width:
            out.append(bytes(line))
            line = bytearray()
    if line:
        out.append(bytes(line))
    return out


class Box:
    def __init__(self, plain=False):
        self.messages = []   # raw bytes of each message
        self.expected = {}   # name -> bytes
        self.texts = 0
        self.plain = plain   # text messages without MIME headers, as older mail

    def text(self, subject, body, sender=None):
        if self.plain:
            msg = Message(policy=email.policy.compat32)
        else:
            msg = EmailMessage(policy=TEXT_POLICY)
        msg["From"] = sender or RNG.choice(["Ann <ann@example.org>", "Bob <bob@example.net>",
                                            "Carla <carla@example.com>", "Dan <dan@example.org>"])
        msg["To"] = "list@lists.example.org"
        msg["Subject"] = subject
        msg["Date"] = "Mon, 14 Dec 2026 %02d:%02d:00 +0000" % (RNG.randint(0, 23), RNG.randint(0, 59))
        msg["Message-ID"] = "<%08x@example.org>" % RNG.getrandbits(32)
        if self.plain:
            msg.set_payload(body)
        else:
            msg.set_content(body, cte="8bit" if any(ord(c) > 127 for c in body) else "7bit")
        self.messages.append(msg.as_bytes())
        self.texts += 1


# ---------------------------------------------------------------------------
# The shapes of text that holds no file.

def uu_prose(box, i):
    name = RNG.choice(NAMES)
    mode = RNG.choice(["644", "600", "755", "666"])
    shapes = [
        "begin %s is how uuencode starts a file: the mode, then the name.\n"
        "After it come the data lines, and a line with \"end\" closes it.\n" % mode,
        "The first line reads\n\nbegin %s %s\n\nand then the encoded lines follow,\n"
        "each starting with a length character, mostly M.\n" % (mode, name),
        "Like this:\n\nbegin %s %s\n<encoded lines here>\n<more encoded lines>\n`\nend\n\n"
        "That is all there is to it.\n" % (mode, name),
        "begin %s %s\nM is the length character of a full line: 45 bytes.\n"
        "Shorter lines have another one.\nend of the explanation.\n" % (mode, name),
        "If you see\nbegin %s %s\nin a post, your reader did not decode it.\n"
        "Save the article and run uudecode on it.\n" % (mode, name),
        "begin %s\nis what I get on the first line, with no name after the mode.\n" % mode,
    ]
    box.text(RNG.choice(["uuencode question", "Re: uuencode question", "How does uudecode work?",
                         "Re: attachments in news"]),
             prose(2) + "\n" + shapes[i % len(shapes)] + "\n" + prose(2))


def yenc_prose(box, i):
    shapes = [
        "=ybegin is the yEnc header, =yend closes the part.\n",
        "=ybegin line=128 is what most posters write; size= and name= follow.\n",
        "=ybegin part=1 total=3 line=128 size=500000\nthat header has no name, so the reader\n"
        "cannot tell which file it belongs to.\n=yend size=500000 part=1\n",
        "The first line of a part:\n=ybegin size=1234 name=song.mp3\nand nothing else, since the line\n"
        "length is missing from this example.\n",
        "=ypart begin=1 end=384000 comes after the header in multi-part posts.\n"
        "=yend size=384000 part=1 pcrc32=12345678 is the trailer.\n",
        "=ybegin\n=ybegin=\n=ybegins are not headers either.\n",
    ]
    box.text(RNG.choice(["yEnc explained", "Re: yEnc explained", "Why yEnc?", "Re: Why yEnc?"]),
             prose(2) + "\n" + shapes[i % len(shapes)] + "\n" + prose(1))


def pgp_signed(box, i):
    body = prose(3)
    sig = b64_lines(blob(RNG.choice([119, 310, 566])), 64)
    text = ("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\n" + body +
            "-----BEGIN PGP SIGNATURE-----\n\n" + "\n".join(sig) + "\n=" +
            base64.b64encode(blob(3)).decode() + "\n-----END PGP SIGNATURE-----\n")
    if i % 3 == 0:
        text = "> " + "\n> ".join(prose(1).splitlines()) + "\n\n" + text
    box.text(RNG.choice(["[ANNOUNCE] release 2.4.1", "Security advisory", "Re: signed release",
                         "Checksums for the tarballs"]), text)


def pgp_key(box, i):
    key = b64_lines(blob(RNG.choice([1187, 2212, 3310])), 64)
    text = (prose(1) + "\nMy new key:\n\n-----BEGIN PGP PUBLIC KEY BLOCK-----\n" +
            ("Comment: GPGTools\n" if i % 2 else "") + "\n" + "\n".join(key) + "\n=" +
            base64.b64encode(blob(3)).decode() + "\n-----END PGP PUBLIC KEY BLOCK-----\n\n" + prose(1))
    box.text(RNG.choice(["New key", "Re: key signing party", "Updated public key"]), text)


def ssh_keys(box, i):
    kind = i % 4
    if kind == 0:
        key = "ssh-rsa " + base64.b64encode(blob(279)).decode() + " ann@laptop"
        text = prose(1) + "\nPlease add this to authorized_keys:\n\n" + key + "\n\n" + prose(1)
    elif kind == 1:
        lines = b64_lines(blob(RNG.choice([400, 1800, 2590])), 70)
        text = ("Oops, I pasted the wrong thing:\n\n-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                "\n".join(lines) + "\n-----END OPENSSH PRIVATE KEY-----\n\n" + prose(1))
    elif kind == 2:
        lines = b64_lines(blob(1190), 64)
        text = ("The test key from the repository:\n-----BEGIN RSA PRIVATE KEY-----\n" +
                "\n".join(lines) + "\n-----END RSA PRIVATE KEY-----\n" + prose(1))
    else:
        lines = b64_lines(blob(RNG.choice([880, 1300])), 64)
        text = (prose(1) + "-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) +
                "\n-----END CERTIFICATE-----\n" + "ssh-ed25519 " +
                base64.b64encode(blob(51)).decode() + " bob@server\n")
    box.text(RNG.choice(["ssh access", "Re: ssh access", "server keys", "TLS certificate"]), text)


def json_blobs(box, i):
    doc = {"id": i, "name": RNG.choice(NAMES),
           "data": base64.b64encode(blob(RNG.choice([300, 900, 3000]))).decode(),
           "chunks": [base64.b64encode(blob(57)).decode() for _ in range(RNG.randint(4, 9))],
           "meta": {"sig": base64.b64encode(blob(64)).decode()}}
    text = (prose(1) + "\nThe request body was:\n\n" +
            json.dumps(doc, indent=RNG.choice([2, 4, None])) + "\n\n" + prose(1))
    box.text(RNG.choice(["API returns 400", "Re: API returns 400", "JSON payload"]), text)


def mmmm_lines(box, i):
    width = RNG.choice([61, 61, 60, 62, 72])
    count = RNG.randint(4, 20)
    art = "\n".join("M" * width for _ in range(count))
    if i % 2:
        art = "\n".join(("M" * RNG.randint(20, 61)) for _ in range(count))
    text = prose(1) + "\n" + art + "\n\n" + prose(1)
    box.text(RNG.choice(["ascii art", "Re: ascii art", "MMMMMM", "font test"]), text)


def quoted_uu(box, i):
    data = blob(RNG.choice([200, 900, 2000]))
    lines = uu_lines(data)
    quote = "> " if i % 2 else ">"
    body = [quote + "begin 644 " + RNG.choice(NAMES)] + [quote + l for l in lines] + \
           [quote + "`", quote + "end"]
    if i % 3 == 0:
        body = body[1:-2]
    text = "Dan wrote:\n" + "\n".join(body) + "\n\nThat did not decode here.\n" + prose(1)
    box.text(RNG.choice(["Re: file for you", "Re: Re: file for you", "Re: broken post"]), text)


def b64_runs(box, i):
    # Runs of base64 text in several messages of one thread: command
    # output, hashes, tokens. None is a file.
    run = b64_lines(blob(RNG.choice([90, 150, 400, 1200])), RNG.choice([64, 76]))
    text = (prose(1) + "\n$ base64 < key.bin\n" + "\n".join(run) + "\n\n" + prose(1))
    if i % 4 == 1:
        text = "Token:\n" + "\n".join(run) + "\n"
    box.text("Re: encoding trouble", text)


def mixed(box, i):
    parts = [prose(1)]
    if i % 2:
        parts.append("begin 644 " + RNG.choice(NAMES) + "\n" + prose(1))
    parts.append("M" * 61 + "\n" + "M" * 61 + "\n")
    parts.append("=ybegin line=128 size=" + str(RNG.randint(1000, 99999)) + "\n" + prose(1))
    parts.append("-----BEGIN PGP SIGNATURE-----\n\n" + "\n".join(b64_lines(blob(310))) +
                 "\n-----END PGP SIGNATURE-----\n")
    box.text(RNG.choice(["Re: everything at once", "digest of the week"]), "\n".join(parts))


SHAPES = [uu_prose, yenc_prose, pgp_signed, pgp_key, ssh_keys, json_blobs, mmmm_lines,
          quoted_uu, b64_runs, mixed]


# ---------------------------------------------------------------------------
# The three real files.

def real_uuencoded(box):
    data = blob(3000)
    body = ("Here is the file you asked for.\n\nbegin 644 tables.bin\n" +
            "\n".join(uu_lines(data)) + "\n`\nend\n\nCheers, Ann\n")
    box.text("tables.bin", body)
    box.texts -= 1
    box.expected["tables.bin"] = data


def real_yenc(box):
    data = blob(5000)
    lines = yenc_lines(data)
    raw = (b"From: poster@example.com\nNewsgroups: alt.binaries.test\n"
           b"Subject: \"tune.ogg\" yEnc (1/1)\nMessage-ID: <y1@example.com>\n\n"
           b"=ybegin line=128 size=5000 name=tune.ogg\n" + b"\n".join(lines) +
           b"\n=yend size=5000 crc32=" + ("%08x" % (zlib.crc32(data) & 0xffffffff)).encode() + b"\n")
    box.messages.append(raw)
    box.expected["tune.ogg"] = data


def real_mime(box):
    data = blob(7000)
    msg = EmailMessage(policy=email.policy.default)
    msg["From"] = "Bob <bob@example.net>"
    msg["To"] = "list@lists.example.org"
    msg["Subject"] = "Re: encoding trouble"
    msg["Message-ID"] = "<att@example.net>"
    msg.set_content("The real key file is attached.\n")
    msg.add_attachment(data, maintype="application", subtype="octet-stream", filename="key.bin")
    box.messages.append(msg.as_bytes())
    box.expected["key.bin"] = data


def build(path, plain):
    box = Box(plain)
    for i in range(200):
        SHAPES[i % len(SHAPES)](box, i // len(SHAPES))
        if i == 40:
            real_uuencoded(box)
        elif i == 110:
            real_yenc(box)
        elif i == 170:
            real_mime(box)
    assert box.texts == 200, box.texts
    with open(path, "wb") as out:
        for raw in box.messages:
            out.write(b"From sender@example.org Mon Dec 14 09:00:00 2026\n")
            out.write(raw.replace(b"\r\n", b"\n").replace(b"\nFrom ", b"\n>From "))
            if not raw.endswith(b"\n"):
                out.write(b"\n")
            out.write(b"\n")
    return box


def check(quellin, work, mailbox, box):
    """Faults of one run of quellin on `mailbox` (a list of texts)."""
    out = os.path.join(work, mailbox + ".out")
    tmp = os.path.join(work, mailbox + ".tmp")
    for d in (out, tmp):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": tmp, "LC_ALL": "C"}
    run = subprocess.run([quellin, "-L", "-i", "-p", out + "/", mailbox], cwd=work,
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = run.stdout.decode("utf-8", "replace")
    faults = []
    if run.returncode != 0:
        faults.append("exit code %d, expected 0" % run.returncode)
    found = {n: open(os.path.join(out, n), "rb").read() for n in sorted(os.listdir(out))}
    for name, data in box.expected.items():
        if name not in found:
            faults.append("%s was not written" % name)
        elif found[name] != data:
            faults.append("%s differs from what was sent (%d bytes, %d written)"
                          % (name, len(data), len(found[name])))
    for name in found:
        if name not in box.expected:
            faults.append("%s was written (%d bytes) from text that holds no file"
                          % (name, len(found[name])))
    for line in output.splitlines():
        low = line.lower()
        if ("error" in low or "warning" in low or "incomplete" in low or "no end" in low
                or "missing" in low or "no begin" in low):
            faults.append("reported: " + line.strip())
    if " 0 failed" not in output:
        faults.append("the summary counts failures")
    if os.listdir(tmp):
        faults.append("scratch files left: %s" % os.listdir(tmp))
    if faults:
        print(output)
    return ["%s: %s" % (mailbox, f) for f in faults]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quellin")
    ap.add_argument("--keep")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="falsealarms")
    os.makedirs(work, exist_ok=True)
    try:
        # MIME text/plain messages as mail clients send them today, and the
        # same kinds of text without MIME headers, as older mail and news.
        boxes = [(name, build(os.path.join(work, name), plain))
                 for name, plain in (("discussion.mbox", False), ("plain.mbox", True))]
        if not args.quellin:
            print("mailboxes in %s" % work)
            return 0
        faults = []
        for name, box in boxes:
            faults += check(os.path.abspath(args.quellin), work, name, box)
        if faults:
            print("\n".join("FAULT: " + f for f in faults))
            return 1
        for name, box in boxes:
            print("%s: %d text messages and %d files: only the files were written"
                  % (name, box.texts, len(box.expected)))
        return 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
