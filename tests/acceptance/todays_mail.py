#!/usr/bin/python3
"""A mailbox shaped like today's mail, decoded with quellin -L -i.

The corpus is built fresh on every run: messages written by Python's email
package (default, SMTP and compat32 policies) in the shapes that
Thunderbird, Outlook, Apple Mail, Gmail and Mailman produce, forwarded
mail, a forward of a forward, a MIME digest, mpack and makemime output,
mpack's message/partial series, BinHex inside MIME, a Usenet post in three
uuencoded parts and the same attachment name in five messages.

Every attachment a mail client would show must come out byte-exact under
the name its sender gave, and nothing else may be written (no files for
anonymous message bodies).

    todays_mail.py --quellin PATH             check quellin, exit 1 on a fault
    todays_mail.py --quellin PATH --peers     also count what munpack,
                                              ripmime and Python's email
                                              package recover (a report)
    todays_mail.py --keep DIR ...             leave the corpus in DIR
"""

import argparse
import base64
import email.policy
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
from email.message import EmailMessage, Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

RNG = random.Random(20261214)


def blob(size, head=b""):
    return head + bytes(RNG.getrandbits(8) for _ in range(size - len(head)))


def png(size):
    return blob(size, b"\x89PNG\r\n\x1a\n")


def pdf(size):
    return blob(size, b"%PDF-1.7\n")


def text_lines(count, accent=False):
    words = ["alpha", "beta", "gamma", "delta", "Straße" if accent else "strasse",
             "café" if accent else "cafe", "naïve" if accent else "naive"]
    return "".join(" ".join(RNG.choice(words) for _ in range(8)) + "\n"
                   for _ in range(count)).encode("utf-8")


class Corpus:
    """Messages (raw bytes) and the files a reader must find in them."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.messages = []      # (label, bytes)
        self.expected = []      # (name, bytes)
        self.skipped = []

    def add(self, label, raw, files):
        if isinstance(raw, str):
            raw = raw.encode("utf-8")
        self.messages.append((label, raw))
        self.expected.extend(files)

    def tool(self, name):
        return shutil.which(name) is not None


def headers(msg, subject, sender="Ann Example <ann@example.org>"):
    msg["From"] = sender
    msg["To"] = "Bob Example <bob@example.net>"
    msg["Subject"] = subject
    msg["Date"] = "Mon, 14 Dec 2026 09:00:00 +0000"
    msg["Message-ID"] = "<%08x@example.org>" % RNG.getrandbits(32)
    msg["MIME-Version"] = "1.0"
    return msg


def modern(subject, body, attachments, policy=email.policy.default):
    """A message as EmailMessage builds it: attachments with RFC 2231 names."""
    msg = EmailMessage(policy=policy)
    headers(msg, subject)
    msg.set_content(body)
    for name, data, ctype in attachments:
        maintype, subtype = ctype.split("/")
        if maintype == "text":
            msg.add_attachment(data.decode("utf-8"), subtype=subtype, filename=name)
        else:
            msg.add_attachment(data, maintype=maintype, subtype=subtype, filename=name)
    return msg


def build_thunderbird(c):
    report, resume = pdf(30000), pdf(12000)
    msg = modern("Quarterly report", "Here is the report.\n",
                 [("report.pdf", report, "application/pdf"),
                  ("Résumé.pdf", resume, "application/pdf")])
    c.add("thunderbird", msg.as_bytes(), [("report.pdf", report), ("Résumé.pdf", resume)])

    # A long non-ASCII name: the email package folds it into RFC 2231
    # continuations (filename*0*=, filename*1*=).
    longname = "Überweisungsbestätigung für die Ferienwohnung am Gardasee 2026 (Kopie).pdf"
    data = pdf(9000)
    msg = modern("Bestätigung", "Anbei.\n", [(longname, data, "application/pdf")])
    c.add("thunderbird-continued", msg.as_bytes(), [(longname, data)])

    # A hand-written continuation of a plain (unencoded) name.
    data = blob(4000)
    raw = ("From: Ann <ann@example.org>\nSubject: continued\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
           "Content-Type: text/plain\n\nsee attached\n--b1\n"
           "Content-Type: application/octet-stream\n"
           "Content-Disposition: attachment;\n filename*0=\"quarterly-figures-\";\n"
           " filename*1=\"final.xlsx\"\nContent-Transfer-Encoding: base64\n\n"
           + base64.encodebytes(data).decode() + "--b1--\n")
    c.add("rfc2231-plain-continuation", raw, [("quarterly-figures-final.xlsx", data)])


def build_outlook(c):
    """Outlook: RFC 2047 words inside quoted name= and filename= values,
    a multipart/alternative body and an inline image in multipart/related."""
    name = "Präsentation Q4 – Entwurf.pptx"
    data = blob(20000, b"PK\x03\x04")
    logo = png(3000)
    word = "=?utf-8?B?" + base64.b64encode(name.encode()).decode() + "?="
    root = MIMEMultipart("mixed")
    headers(root, "=?utf-8?Q?Pr=C3=A4sentation?=")
    related = MIMEMultipart("related")
    alt = MIMEMultipart("alternative")
    alt.attach(MIMEText("Hallo,\nanbei die Präsentation.\n", "plain", "utf-8"))
    alt.attach(MIMEText("<p>Hallo,<br>anbei <img src=\"cid:image001.png@01DB\"></p>",
                        "html", "utf-8"))
    related.attach(alt)
    img = MIMEBase("image", "png", name="image001.png")
    img.set_payload(base64.encodebytes(logo).decode())
    img["Content-Transfer-Encoding"] = "base64"
    img["Content-ID"] = "<image001.png@01DB>"
    img["Content-Disposition"] = 'inline; filename="image001.png"'
    related.attach(img)
    root.attach(related)
    att = MIMEBase("application", "vnd.openxmlformats-officedocument.presentationml.presentation")
    att.set_param("name", word)
    att.set_payload(base64.encodebytes(data).decode())
    att["Content-Transfer-Encoding"] = "base64"
    att["Content-Disposition"] = 'attachment; filename="%s"' % word
    root.attach(att)
    c.add("outlook", root.as_bytes(), [(name, data), ("image001.png", logo)])

    # ISO-8859-1 in a Q-encoded word, several words joined.
    data = text_lines(20)
    word = "=?iso-8859-1?Q?caf=E9_?= =?iso-8859-1?Q?men=FC.txt?="
    raw = ("From: Bob <bob@example.net>\nSubject: menu\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"xx\"\n\n--xx\n"
           "Content-Type: text/plain; charset=us-ascii\n\nmenu attached\n--xx\n"
           "Content-Type: application/octet-stream; name=\"" + word + "\"\n"
           "Content-Transfer-Encoding: base64\n\n" + base64.encodebytes(data).decode()
           + "--xx--\n")
    c.add("rfc2047-latin1", raw, [("café menü.txt", data)])


def build_apple(c):
    """Apple Mail: inline disposition with a file name, name in Content-Type."""
    photo = blob(25000, b"\xff\xd8\xff\xe0")
    root = MIMEMultipart("mixed")
    headers(root, "Photos", "Carla <carla@example.com>")
    root.attach(MIMEText("Two photos from the trip.\n", "plain", "utf-8"))
    part = MIMEBase("image", "jpeg", name="IMG_4521.jpeg")
    part.set_payload(base64.encodebytes(photo).decode())
    part["Content-Transfer-Encoding"] = "base64"
    part["Content-Disposition"] = "inline; filename=IMG_4521.jpeg"
    root.attach(part)
    sig = MIMEText("\n-- \nCarla\n", "plain", "utf-8")
    root.attach(sig)
    c.add("apple-mail", root.as_bytes(), [("IMG_4521.jpeg", photo)])


def build_gmail(c):
    """Gmail: alternative body, named text attachments in three transfer
    encodings, CRLF line ends (SMTP policy)."""
    notes = text_lines(30)
    csv = "name;city\nJürgen;Köln\nZoë;Zürich\n".encode("utf-8")
    patch = ("--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-int x;\n+long x;\n").encode()
    msg = EmailMessage(policy=email.policy.SMTP)
    headers(msg, "notes and data")
    msg.set_content("See the notes.\n")
    msg.add_alternative("<div>See the notes.</div>", subtype="html")
    msg.make_mixed()
    msg.add_attachment(notes.decode(), subtype="plain", filename="notes.txt", cte="7bit")
    msg.add_attachment(csv.decode("utf-8"), subtype="csv", filename="data.csv",
                       cte="quoted-printable")
    msg.add_attachment(patch, maintype="text", subtype="x-patch", filename="fix.patch")
    c.add("gmail-text-attachments", msg.as_bytes(),
          [("notes.txt", notes), ("data.csv", csv), ("fix.patch", patch)])

    # An OpenPGP signed message: the signature is a named attachment.
    signed = MIMEMultipart("signed", protocol="application/pgp-signature", micalg="pgp-sha256")
    headers(signed, "signed")
    signed.attach(MIMEText("signed text\n", "plain", "us-ascii"))
    asc = b"-----BEGIN PGP SIGNATURE-----\n\niQEzBAEBCAAdFiEE\n=abcd\n-----END PGP SIGNATURE-----\n"
    sig = MIMEApplication(asc, "pgp-signature", _encoder=lambda m: None, name="signature.asc")
    sig.set_payload(asc.decode())
    sig["Content-Disposition"] = 'attachment; filename="signature.asc"'
    signed.attach(sig)
    c.add("pgp-signed", signed.as_bytes(), [("signature.asc", asc)])


def build_forwards(c):
    inner_data = pdf(8000)
    inner = modern("original", "the original\n", [("invoice-2026-117.pdf", inner_data,
                                                    "application/pdf")])
    fwd = EmailMessage(policy=email.policy.default)
    headers(fwd, "Fwd: original")
    fwd.set_content("Forwarding this.\n")
    fwd.add_attachment(inner)
    c.add("forward", fwd.as_bytes(), [("invoice-2026-117.pdf", inner_data)])

    deep_data = blob(6000)
    deep = modern("deep", "deep\n", [("contract_signed.zip", deep_data, "application/zip")])
    once = EmailMessage(policy=email.policy.default)
    headers(once, "Fwd: deep")
    once.set_content("fwd 1\n")
    once.add_attachment(deep)
    twice = EmailMessage(policy=email.policy.default)
    headers(twice, "Fwd: Fwd: deep")
    twice.set_content("fwd 2\n")
    twice.add_attachment(once)
    c.add("forward-of-forward", twice.as_bytes(), [("contract_signed.zip", deep_data)])


def build_digest(c):
    digest = MIMEMultipart("digest")
    headers(digest, "Example-list Digest, Vol 12, Issue 3", "example-list-request@lists.example.org")
    files = []
    for i in range(3):
        data = blob(3000 + i * 500)
        name = "minutes-%d.odt" % (i + 1)
        if i == 0:
            # compat32: the legacy MIME classes, name in Content-Type only.
            member = MIMEMultipart("mixed")
            headers(member, "meeting 1")
            member.attach(MIMEText("minutes attached\n", "plain", "us-ascii"))
            member.attach(MIMEApplication(data, "vnd.oasis.opendocument.text", name=name))
        else:
            member = modern("meeting %d" % (i + 1), "minutes attached\n",
                            [(name, data, "application/vnd.oasis.opendocument.text")])
        wrapper = Message()
        wrapper.set_type("message/rfc822")
        del wrapper["MIME-Version"]
        wrapper.attach(member)
        digest.attach(wrapper)
        files.append((name, data))
    outer = MIMEMultipart("mixed")
    headers(outer, "Example-list Digest, Vol 12, Issue 3", "example-list-request@lists.example.org")
    outer.attach(MIMEText("Today's Topics:\n  1. meeting 1\n", "plain", "us-ascii"))
    outer.attach(digest)
    c.add("mailman-digest", outer.as_bytes(), files)


def run_tool(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def build_mpack_makemime(c):
    work = os.path.join(c.workdir, "tools")
    os.makedirs(work, exist_ok=True)
    if c.tool("mpack"):
        data = blob(5000)
        path = os.path.join(work, "budget.ods")
        open(path, "wb").write(data)
        run_tool(["mpack", "-s", "budget", "-o", "single.msg", "budget.ods"], work)
        c.add("mpack", open(os.path.join(work, "single.msg"), "rb").read(), [("budget.ods", data)])

        big = blob(60000)
        open(os.path.join(work, "holiday.tar"), "wb").write(big)
        run_tool(["mpack", "-s", "holiday", "-m", "20000", "-o", "part", "holiday.tar"], work)
        parts = sorted(p for p in os.listdir(work) if p.startswith("part."))
        if len(parts) < 2:
            raise SystemExit("mpack wrote %d parts, expected a series" % len(parts))
        RNG.shuffle(parts)
        for i, p in enumerate(parts):
            c.add("mpack-partial-%d" % i, open(os.path.join(work, p), "rb").read(),
                  [("holiday.tar", big)] if i == 0 else [])
    else:
        c.skipped.append("mpack")
    if c.tool("makemime"):
        data = blob(7000)
        open(os.path.join(work, "scan0001.tif"), "wb").write(data)
        run_tool(["makemime", "-c", "image/tiff", "-e", "base64", "-N", "scan0001.tif",
                  "-a", "Content-Disposition: attachment; filename=\"scan0001.tif\"",
                  "-o", "att.mime", "scan0001.tif"], work)
        open(os.path.join(work, "body.txt"), "wb").write(b"scan attached\n")
        run_tool(["makemime", "-c", "text/plain", "-o", "body.mime", "body.txt"], work)
        run_tool(["makemime", "-m", "multipart/mixed", "-a", "Subject: scan",
                  "-a", "From: scanner@example.org", "-o", "msg.mime", "body.mime"], work)
        run_tool(["makemime", "-j", "msg.mime", "-o", "joined.mime", "att.mime"], work)
        raw = open(os.path.join(work, "joined.mime"), "rb").read()
        c.add("makemime", raw, [("scan0001.tif", data)])
    else:
        c.skipped.append("makemime")


def build_binhex(c):
    if not c.tool("binhex"):
        c.skipped.append("binhex")
        return
    work = os.path.join(c.workdir, "binhex")
    os.makedirs(work, exist_ok=True)
    data = blob(4000)
    open(os.path.join(work, "Layout.sit"), "wb").write(data)
    hqx = subprocess.run(["binhex", "-d", "Layout.sit"], cwd=work, check=True,
                         stdout=subprocess.PIPE).stdout.decode("ascii")
    raw = ("From: mac@example.org\nSubject: layout\nMIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"hq\"\n\n--hq\n"
           "Content-Type: text/plain\n\nthe layout\n--hq\n"
           "Content-Type: application/mac-binhex40; name=\"Layout.sit.hqx\"\n\n"
           + hqx + "\n--hq--\n")
    c.add("binhex-in-mime", raw, [("Layout.sit", data)])


def build_usenet(c):
    data = blob(9000)
    lines = []
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        enc = bytes([32 + len(chunk)])
        for j in range(0, len(chunk), 3):
            g = chunk[j:j + 3].ljust(3, b"\0")
            n = (g[0] << 16) | (g[1] << 8) | g[2]
            enc += bytes(32 + ((n >> s) & 63) for s in (18, 12, 6, 0))
        lines.append(enc.replace(b" ", b"`").decode("ascii"))
    body = ["begin 644 tracks_2026.zip"] + lines + ["`", "end"]
    thirds = [body[:70], body[70:140], body[140:]]
    order = [2, 0, 1]
    for k in order:
        raw = ("From: poster@example.com\nNewsgroups: alt.binaries.test\n"
               "Subject: tracks_2026.zip (%d/3)\nMessage-ID: <p%d@example.com>\n\n" % (k + 1, k)
               + "\n".join(thirds[k]) + "\n")
        c.add("usenet-%d" % k, raw, [("tracks_2026.zip", data)] if k == 0 else [])


def build_same_name(c):
    # Outlook's inline logo above is the first image001.png of the mailbox.
    for i in range(5):
        data = png(1500 + 100 * i)
        msg = modern("logo %d" % i, "signature logo\n", [("image001.png", data, "image/png")])
        c.add("same-name-%d" % i, msg.as_bytes(),
              [("image001 (%d).png" % (i + 1), data)])


def build(workdir):
    c = Corpus(workdir)
    for step in (build_thunderbird, build_outlook, build_apple, build_gmail, build_forwards,
                 build_digest, build_mpack_makemime, build_binhex, build_usenet, build_same_name):
        step(c)
    box = os.path.join(workdir, "mailbox")
    with open(box, "wb") as out:
        for _, raw in c.messages:
            out.write(b"From sender@example.org Mon Dec 14 09:00:00 2026\n")
            raw = raw.replace(b"\r\n", b"\n") if raw.count(b"\r\n") == 0 else raw
            out.write(raw)
            if not raw.endswith(b"\n"):
                out.write(b"\n")
            out.write(b"\n")
    eml = os.path.join(workdir, "eml")
    os.makedirs(eml, exist_ok=True)
    for i, (label, raw) in enumerate(c.messages):
        with open(os.path.join(eml, "%02d-%s.eml" % (i, label)), "wb") as f:
            f.write(raw)
    return c, box, eml


def digest_of(data):
    return hashlib.sha256(data).hexdigest()


def collect(outdir):
    found = {}
    for root, _, names in os.walk(outdir):
        for n in names:
            p = os.path.join(root, n)
            found[os.path.relpath(p, outdir)] = open(p, "rb").read()
    return found


def score(expected, found):
    """(files recovered byte-exact, of those under the sender's name)."""
    by_content = {}
    for name, data in found.items():
        by_content.setdefault(digest_of(data), set()).add(os.path.basename(name))
    recovered = named = 0
    for name, data in expected:
        names = by_content.get(digest_of(data))
        if names:
            recovered += 1
            named += name in names
    return recovered, named


def check_quellin(quellin, c, box, workdir):
    out = os.path.join(workdir, "out")
    os.makedirs(out)
    run = subprocess.run([quellin, "-L", "-i", "-p", out + "/", box],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    found = collect(out)
    faults = []
    if run.returncode != 0:
        faults.append("quellin exited %d" % run.returncode)
    want = {name: data for name, data in c.expected}
    for name, data in want.items():
        if name not in found:
            faults.append("missing: %r" % name)
        elif found[name] != data:
            faults.append("wrong bytes: %r (%d bytes, expected %d)" %
                          (name, len(found[name]), len(data)))
    for name in sorted(set(found) - set(want)):
        faults.append("not expected: %r (%d bytes)" % (name, len(found[name])))
    return faults, found, run.stdout.decode("utf-8", "replace")


def peer_munpack(eml, out):
    for f in sorted(os.listdir(eml)):
        subprocess.run(["munpack", "-q", "-f", "-C", out, os.path.join(eml, f)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def peer_ripmime(eml, out):
    for i, f in enumerate(sorted(os.listdir(eml))):
        d = os.path.join(out, "%02d" % i)
        os.makedirs(d)
        subprocess.run(["ripmime", "-i", os.path.join(eml, f), "-d", d, "--no-nameless"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def peer_python(eml, out):
    import email
    for i, f in enumerate(sorted(os.listdir(eml))):
        msg = email.message_from_binary_file(open(os.path.join(eml, f), "rb"),
                                             policy=email.policy.default)
        d = os.path.join(out, "%02d" % i)
        os.makedirs(d)
        for n, part in enumerate(msg.walk()):
            name = part.get_filename()
            if not name or part.is_multipart():
                continue
            data = part.get_payload(decode=True) or b""
            safe = os.path.basename(name.replace("\\", "/")) or "part%d" % n
            with open(os.path.join(d, safe), "wb") as fh:
                fh.write(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quellin", required=True)
    ap.add_argument("--peers", action="store_true")
    ap.add_argument("--keep")
    a = ap.parse_args()
    workdir = a.keep or tempfile.mkdtemp(prefix="todays-mail-")
    os.makedirs(workdir, exist_ok=True)
    try:
        c, box, eml = build(workdir)
        faults, found, log = check_quellin(a.quellin, c, box, workdir)
        rec, named = score(c.expected, found)
        total = len(c.expected)
        print("%d messages, %d files to recover%s" % (len(c.messages), total,
              "; skipped (tool absent): " + ", ".join(c.skipped) if c.skipped else ""))
        print("%-22s %3d recovered, %3d under the sender's name" % ("quellin -L -i", rec, named))
        if a.peers:
            for label, fn, tool in (("munpack", peer_munpack, "munpack"),
                                    ("ripmime", peer_ripmime, "ripmime"),
                                    ("python email", peer_python, None)):
                if tool and not shutil.which(tool):
                    print("%-22s not installed" % label)
                    continue
                out = os.path.join(workdir, "peer-" + label.replace(" ", "-"))
                os.makedirs(out)
                fn(eml, out)
                prec, pnamed = score(c.expected, collect(out))
                print("%-22s %3d recovered, %3d under the sender's name" % (label, prec, pnamed))
        if faults:
            print("\n".join(["FAULTS:"] + faults))
            print("--- quellin output ---\n" + log)
            return 1
        return 0
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
