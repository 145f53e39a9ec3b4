#!/usr/bin/env bash
# Records what the library and quellin do with a fixed set of inputs, as one
# text file, so that a change meant to keep behaviour (moving state into
# objects, regrouping files) can be checked to keep it byte for byte:
#
#     scripts/record-dump.sh build before.txt
#     ... change the code, cmake --build --preset default ...
#     scripts/record-dump.sh build after.txt
#     diff before.txt after.txt          # must print nothing
#
# Usage: record-dump.sh BUILD_DIR OUT_FILE
#
# Inputs: every file under tests/fixtures and examples/, the output of
# quellout over a few files made here (split uu, xx, Base64 and yEnc, -L
# names, attach mode, standard input), and the transport-damage cases at a
# fixed seed. For each input: tests/tools/record_dump (the public API's
# view: messages, file list, parts, scan records, decoded bytes) under
# several library option sets, and quellin under several command lines
# (exit code, stdout, stderr, and the name, mode, size and SHA-256 of every
# file it wrote). Then the same over each group of inputs at once, so that
# parts in different files join. quellout's own runs are recorded too. The
# checkout and the temporary directories are written as @REPO@, @WORK@ and
# @RUN@, and the random boundaries of quellout -a as zeros: two checkouts
# in different places give the same dump. DUMP_DAMAGE_CASES changes the
# number of damage cases (200).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR OUT_FILE" >&2
    exit 2
fi
REPO=$(cd "$(dirname "$0")/.." && pwd -P)
BUILD=$(cd "$1" && pwd -P)
for prog in record_dump quellin quellout; do
    [ -x "$BUILD/$prog" ] || { echo "$0: $BUILD/$prog missing (build the tests)" >&2; exit 2; }
done

umask 022
export LC_ALL=C TZ=UTC
unset QUELLIN LINES COLUMNS COMSPEC
WORK=$(mktemp -d "${TMPDIR:-/tmp}/record-dump.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export TMPDIR=$WORK/tmp TMP=$WORK/tmp
mkdir -p "$TMPDIR"

/usr/bin/python3 - "$REPO" "$BUILD" "$WORK" "$2" "${DUMP_DAMAGE_CASES:-200}" <<'EOF'
import hashlib
import os
import random
import re
import runpy
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

repo, build, work, out_file, damage_cases = sys.argv[1:6]
gen = work + "/gen"

# The library's option sets for record_dump.
RECORD_SETS = [
    "--filter short",
    "--filter short --opt desperate=1 --opt dash-lines=1",
    "--filter long --opt todays-mail=1",
    "--filter short --opt text-parts=1 --opt fringe-text=1",
    "--filter strip --opt fast=1 --opt bracket=1 --opt distrust=2 --opt skip-replies=1 --opt ignore-mode=1",
]
# quellin's command lines; OUTDIR is a fresh directory for each run.
QUELLIN_SETS = [
    "-i -n -p OUTDIR",
    "-i -n -d -p OUTDIR",
    "-i -n -L -p OUTDIR",
    "-i -n -t -p OUTDIR",
    "-i -n -f -p OUTDIR",
    "-i -n -b1 -s -r -m -p OUTDIR",
    "-l --json",
    "--json -n -p OUTDIR",
]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(root, top="."):
    """Files below root/top, sorted, as paths relative to root."""
    found = []
    for d, _, files in os.walk(os.path.join(root, top)):
        found += [os.path.relpath(os.path.join(d, f), root) for f in files]
    return sorted(found, key=os.fsencode)


def listing(root):
    """Mode, size, SHA-256 and name of every file below root."""
    lines = b""
    for name in tree(root):
        p = os.path.join(root, name)
        st = os.stat(p)
        lines += b"%o %d %s %s\n" % (st.st_mode & 0o7777, st.st_size, sha256(p).encode(), os.fsencode(name))
    return lines


# ---------------------------------------------------------------------------
# Generated inputs: quellout over a few files made here, then the damage
# cases.
src = gen + "/src"
os.makedirs(src)
rng = random.Random(20261214)
made = {
    "data.bin": rng.randbytes(40000),
    "small.bin": rng.randbytes(300),
    "empty.bin": b"",
    "notes.txt": b"".join(b"line %d of the notes\n" % i for i in range(200)),
    "R\u00e9sum\u00e9 final version.pdf": rng.randbytes(9000),
    "message.txt": b"From: sender@example.org\nTo: reader@example.org\nSubject: the files\n\nHere they are.\n",
}
for name, data in made.items():
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)

log = b""
qo = gen + "/quellout"


def quellout(name, stdin, *args):
    global log
    os.makedirs(os.path.join(qo, name))
    argv = [build + "/quellout"] + [a.replace("OD", os.path.join(qo, name)) for a in args]
    with open(os.path.join(src, stdin) if stdin else os.devnull, "rb") as f:
        r = subprocess.run(argv, cwd=src, stdin=f, capture_output=True)
    log += b"=== quellout %s: %s\nexit %d\n-- stdout %d bytes\n-- stderr\n%s" % (
        name.encode(), " ".join(args).encode(), r.returncode, len(r.stdout), r.stderr)
    if r.stdout:
        # -a draws its boundary at random: zeros in its place.
        data = re.sub(rb"==QLN_=_([0-9A-Fa-f]+)", lambda m: b"==QLN_=_" + b"0" * len(m.group(1)), r.stdout)
        with open(os.path.join(qo, name, "stdout.eml"), "wb") as f:
            f.write(data)


resume = "R\u00e9sum\u00e9 final version.pdf"
quellout("uu", None, "-u", "-200", "-od", "OD", "data.bin")
quellout("xx", None, "-x", "-200", "-od", "OD", "data.bin")
quellout("b64", None, "-b", "-200", "-od", "OD", "data.bin", "notes.txt")
quellout("yenc", None, "-y", "-200", "-od", "OD", "data.bin", "small.bin")
quellout("few", None, "--20", "-od", "OD", "small.bin", "notes.txt")
quellout("one", None, "-u", "-0", "-od", "OD", "small.bin", "empty.bin", "notes.txt")
quellout("long", None, "-L", "-b", "-200", "-od", "OD", resume)
quellout("short", None, "-u", "-200", "-od", "OD", resume)
quellout("attach", "message.txt", "-a", "-s", "the files", "small.bin", "notes.txt")
quellout("attach-long", "message.txt", "-L", "-a", "-s", "the files", resume, "data.bin")
quellout("stdin", "small.bin", "-b", "-od", "OD", "-", "piped.bin")

# The damage cases at a fixed seed; the email package draws its MIME
# boundaries from the global random generator, seeded here.
os.makedirs(gen + "/damage")
random.seed(0)
saved = sys.argv
sys.argv = ["transport_damage.py", gen + "/damage", "11", damage_cases, "65536"]
runpy.run_path(repo + "/tests/transport_damage.py", run_name="__main__")
sys.argv = saved
for name in os.listdir(gen + "/damage"):
    if name.endswith(".bin"):
        os.remove(os.path.join(gen, "damage", name))

# ---------------------------------------------------------------------------
# The jobs: each group of inputs at once (the largest first, so that the
# two workers end together), then each input alone.
jobs = [(gen, tree(gen, "damage")), (gen, tree(gen, "quellout"))]
jobs += [(repo, tree(repo, "tests/fixtures")), (repo, tree(repo, "examples"))]
jobs += [(gen, tree(gen, "quellout/" + d)) for d in sorted(os.listdir(qo))]
jobs += [(repo, [f]) for f in tree(repo, "tests/fixtures") + tree(repo, "examples")]
jobs += [(gen, [f]) for f in tree(gen, "quellout") + tree(gen, "damage")]


def run_job(number, root, files):
    run = "%s/jobs/%d" % (work, number)
    tmp, outdir = run + "/tmp", run + "/out"
    env = dict(os.environ, TMPDIR=tmp, TMP=tmp)
    text = b"=== input %s\n" % " ".join(files).encode()
    for f in files:
        text += b"input %s %s\n" % (sha256(os.path.join(root, f)).encode(), os.fsencode(f))

    def fresh():
        shutil.rmtree(run, ignore_errors=True)
        os.makedirs(tmp)

    for options in RECORD_SETS:
        fresh()
        r = subprocess.run([build + "/record_dump"] + options.split() + files, cwd=root, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text += b"--- record_dump %s\n%sexit %d\n" % (options.encode(), r.stdout, r.returncode)
    for options in QUELLIN_SETS:
        fresh()
        argv = [build + "/quellin"] + options.replace("OUTDIR", outdir).split() + files
        r = subprocess.run(argv, cwd=root, env=env, stdin=subprocess.DEVNULL, capture_output=True)
        # Scratch files have random names: numbered as they first appear.
        names = {}

        def number(m):
            return b"%s/#%d" % (m.group(1), names.setdefault(m.group(2), len(names) + 1))

        scratch = re.compile(rb"(" + re.escape(tmp.encode()) + rb")/([A-Za-z0-9._~-]+)")
        text += b"--- quellin %s\nexit %d\n-- stdout\n%s-- stderr\n%s" % (
            options.encode(), r.returncode, scratch.sub(number, r.stdout), scratch.sub(number, r.stderr))
        if os.path.isdir(outdir):
            text += b"-- written\n" + listing(outdir)
        text += b"-- scratch left %d\n" % len(os.listdir(tmp))
    shutil.rmtree(run, ignore_errors=True)
    return text.replace(run.encode(), b"@RUN@")


with ThreadPoolExecutor(max_workers=2) as pool:
    results = list(pool.map(lambda j: run_job(j[0], *j[1]), enumerate(jobs)))

dump = b"record-dump: %d jobs, %s damage cases\n" % (len(jobs), damage_cases.encode())
dump += log + b"=== generated inputs\n" + listing(gen) + b"".join(results)
dump = dump.replace(work.encode(), b"@WORK@").replace(repo.encode(), b"@REPO@")
with open(out_file, "wb") as f:
    f.write(dump)
EOF
