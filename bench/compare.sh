#!/usr/bin/env bash
# Side-by-side comparison of quellin/quellout with the established
# single-format tools. Generates every input at run time from a fixed seed,
# runs each pair alternately on the same files, prints the median wall time
# of both and their ratio, and writes the table to docs/PERFORMANCE.md.
#
#   bench/compare.sh            # full run (about 1.5 GB of scratch space)
#   RUNS=5 WORK=/dev/shm/q bench/compare.sh
#   ONLY=yEnc bench/compare.sh  # only the pairs whose name matches; the
#                               # table is printed, docs/PERFORMANCE.md kept;
#                               # only big.bin and the yEnc article are made
#                               # (the other inputs come from a full run)
#
# Every timed command must exit with 0, and where a pair names the file it
# writes, that file must equal the original: a fast wrong answer is no result.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
RUNS=${RUNS:-3}
WORK=${WORK:-$root/build/compare-work}
SEED=${SEED:-20261213}
ONLY=${ONLY:-}
# python3-sabyenc lives in the system interpreter, whatever python3 the
# PATH finds first.
SYSPY=/usr/bin/python3

need() { command -v "$1" >/dev/null 2>&1; }
if ! need uudecode || ! need munpack || ! need hyperfine; then
    if need apt-get; then
        SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
        $SUDO apt-get install -y -qq sharutils mpack hyperfine >/dev/null
    fi
fi
for t in uudecode uuencode munpack base64 python3; do
    need "$t" || { echo "compare.sh: $t is missing" >&2; exit 1; }
done

if [ ! -x build/quellin ] || [ ! -x build/quellout ]; then
    cmake --preset default >/dev/null
fi
cmake --build --preset default --target quellin quellout >/dev/null
QUELLIN=$root/build/quellin
QUELLOUT=$root/build/quellout

mkdir -p "$WORK"
cd "$WORK"

echo "== generating inputs in $WORK (seed $SEED)"
python3 - "$SEED" "$ONLY" <<'PY'
import base64, binascii, os, random, sys
seed = int(sys.argv[1])
rng = random.Random(seed)
MB = 1024 * 1024
if not os.path.exists("big.bin"):
    with open("big.bin", "wb") as f:
        for _ in range(100):
            f.write(rng.randbytes(MB))
if sys.argv[2]:
    sys.exit(0)
hdr = ("From: poster@example.com\nNewsgroups: alt.binaries.test\nSubject: %s\n"
       "Date: Sun, 13 Dec 2026 12:00:00 +0000\nMessage-ID: <%s@example.com>\n\n")
data = open("big.bin", "rb").read()

def uu_lines(payload, name):
    out = ["begin 644 %s\n" % name]
    for i in range(0, len(payload), 45):
        out.append(binascii.b2a_uu(payload[i:i + 45], backtick=True).decode())
    out.append("`\nend\n")
    return out

lines = uu_lines(data, "big.bin")
if not os.path.exists("single.uu"):
    with open("single.uu", "w") as f:
        f.write(hdr % ("big.bin (1/1)", "single"))
        f.writelines(lines)
# The MIME message and its bare Base64 body.
if not os.path.exists("mime.eml"):
    b64 = base64.encodebytes(data).decode()  # 76 characters a line
    with open("body.b64", "w") as f:
        f.write(b64)
    with open("mime.eml", "w") as f:
        f.write("From: poster@example.com\nTo: you@example.com\nSubject: big.bin\n"
                "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XyZzY\"\n\n"
                "--XyZzY\nContent-Type: text/plain\n\nThe file.\n\n"
                "--XyZzY\nContent-Type: application/octet-stream; name=\"big.bin\"\n"
                "Content-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"big.bin\"\n\n")
        f.write(b64)
        f.write("\n--XyZzY--\n")
# The same binary as articles of 5,000 lines each, scrambled, in one spool.
if not os.path.exists("split.spool"):
    chunks = [lines[i:i + 5000] for i in range(0, len(lines), 5000)]
    n = len(chunks)
    arts = []
    for i, c in enumerate(chunks, 1):
        arts.append("From poster@example.com Sun Dec 13 12:00:00 2026\n" +
                    hdr % ("big.bin (%d/%d)" % (i, n), "split%d" % i) + "".join(c) + "\n")
    rng.shuffle(arts)
    with open("split.spool", "w") as f:
        f.writelines(arts)
# Many one-article files of five-part postings.
def spool_dir(name, postings):
    if os.path.isdir(name):
        return
    os.mkdir(name)
    r = random.Random(seed + postings)
    files = []
    for p in range(postings):
        payload = r.randbytes(5 * 45 * 4)
        ls = uu_lines(payload, "p%06d.bin" % p)
        body = ls[1:-1]
        per = (len(body) + 4) // 5
        for k in range(5):
            part = body[k * per:(k + 1) * per]
            if k == 0:
                part = [ls[0]] + part
            if k == 4:
                part = part + ["`\nend\n"]
            files.append(hdr % ("p%06d.bin (%d/5)" % (p, k + 1), "p%dk%d" % (p, k)) + "".join(part))
    r.shuffle(files)
    for i, text in enumerate(files):
        with open(os.path.join(name, "%06d" % i), "w") as f:
            f.write(text)
spool_dir("many10k", 2000)
spool_dir("many100k", 20000)
# A 1 GB spool: ten 100 MB articles under different names.
if not os.path.exists("huge.spool"):
    with open("huge.spool", "w") as f:
        for k in range(10):
            f.write("From poster@example.com Sun Dec 13 12:00:00 2026\n")
            f.write(hdr % ("big%d.bin (1/1)" % k, "huge%d" % k))
            f.write("begin 644 big%d.bin\n" % k)
            f.writelines(lines[1:])
            f.write("\n")
PY

# The 100 MB binary as one yEnc article with CR LF line ends, as a news
# server sends it, and the peer: a short script that reads the article,
# decodes it with python3-sabyenc's SIMD decoder and writes the file.
if "$SYSPY" -c 'import sabyenc3' 2>/dev/null; then
    "$SYSPY" - <<'PY'
import os, zlib, sabyenc3
if not os.path.exists("single.yenc"):
    data = open("big.bin", "rb").read()
    body = sabyenc3.encode(data)[0]
    if not body.endswith(b"\r\n"):
        body += b"\r\n"
    with open("single.yenc", "wb") as f:
        f.write(b"From: poster@example.com\r\nNewsgroups: alt.binaries.test\r\n"
                b"Subject: \"big.bin\" yEnc (1/1) %d\r\nMessage-ID: <yenc@example.com>\r\n\r\n" % len(data))
        f.write(b"=ybegin line=128 size=%d name=big.bin\r\n" % len(data))
        f.write(body)
        f.write(b"=yend size=%d crc32=%08x\r\n" % (len(data), zlib.crc32(data)))
PY
    cat > sabyenc_decode.py <<'PY'
import sys, sabyenc3
article = open(sys.argv[1], "rb").read()
data, name, crc_ok = sabyenc3.decode_usenet_chunks([article[article.index(b"=ybegin"):]])
open(sys.argv[2], "wb").write(data)
sys.exit(0 if crc_ok else 1)
PY
fi

# median_pair NAME TARGET "OURS" "PEER" [OUT_OURS OUT_PEER]: runs both
# alternately RUNS times; TARGET is the highest ratio of the medians that
# meets the goal. A command that fails, or that writes anything but
# big.bin's bytes to its named output, stops the run.
results=()
cpu_results=()
median_pair() {
    local name=$1 target=$2 ours=$3 peer=$4 out_ours=${5:-} out_peer=${6:-}
    if [ -n "$ONLY" ] && ! [[ $name =~ $ONLY ]]; then
        return
    fi
    python3 - "$RUNS" "$ours" "$peer" "$out_ours" "$out_peer" <<'PY' > pair.out
import filecmp, os, resource, statistics, subprocess, sys, time
runs = int(sys.argv[1])
cmds = sys.argv[2:4]
outs = sys.argv[4:6]
times = [[], []]
cpus = [[], []]
for _ in range(runs):
    for k, cmd in enumerate(cmds):
        subprocess.run("rm -rf out && mkdir out", shell=True, check=True)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        r = subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[k].append(time.perf_counter() - t)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus[k].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        if r.returncode != 0:
            sys.exit("FAILED with exit code %d: %s" % (r.returncode, cmd))
        if outs[k] and not (os.path.exists(outs[k]) and filecmp.cmp(outs[k], "big.bin", shallow=False)):
            sys.exit("WRONG OUTPUT %s: %s" % (outs[k], cmd))
a, b = statistics.median(times[0]), statistics.median(times[1])
ca, cb = statistics.median(cpus[0]), statistics.median(cpus[1])
print("%.3f %.3f %.3f %.3f %.3f" % (a, b, a / b, ca, cb))
PY
    read -r a b ratio cpu_a cpu_b < pair.out
    cpu_results+=("| $name | $cpu_a s | $cpu_b s |")
    local verdict
    verdict=$(python3 -c "print('met' if $ratio <= $target else 'NOT met')")
    printf '%-58s %8ss %8ss %7s %7s %s\n' "$name" "$a" "$b" "$ratio" "$target" "$verdict"
    results+=("| $name | $a s | $b s | $ratio | $target | $verdict |")
}

echo "== timings (median of $RUNS alternating runs)"
printf '%-58s %9s %9s %7s %7s\n' "work" "ours" "peer" "ratio" "target"
median_pair "quellin -i, 100 MB single uuencoded article vs uudecode" 0.8 \
    "$QUELLIN -i -n -q -p out/ single.uu" "cd out && uudecode ../single.uu"
median_pair "quellin -i, 100 MB Base64 MIME attachment vs base64 -d" 0.8 \
    "$QUELLIN -i -n -q -p out/ mime.eml" "base64 -d body.b64 > out/big.bin"
median_pair "quellin -i, 100 MB Base64 MIME attachment vs munpack" 0.25 \
    "$QUELLIN -i -n -q -p out/ mime.eml" "munpack -q -C out ../mime.eml"
median_pair "quellin -i, 450 scrambled 5,000-line articles vs uudecode" 1.2 \
    "$QUELLIN -i -n -q -p out/ split.spool" "cd out && uudecode ../single.uu"
median_pair "quellout -u, 100 MB, one part file vs uuencode" 0.8 \
    "cd out && $QUELLOUT -u ../big.bin" "uuencode big.bin big.bin > out/big.uue"
median_pair "quellout -b, 100 MB, one part file vs base64" 1.0 \
    "cd out && $QUELLOUT -b ../big.bin" "base64 big.bin > out/big.b64"
if [ -f single.yenc ]; then
    median_pair "quellin -i, 100 MB CR LF yEnc article vs python3-sabyenc" 1.0 \
        "$QUELLIN -i -n -q -p out/ single.yenc" "$SYSPY sabyenc_decode.py single.yenc out/big.bin" \
        out/big.bin out/big.bin
else
    echo "python3-sabyenc is missing under $SYSPY: yEnc pair skipped" >&2
fi
median_pair "quellin -i, 100,000 files (20,000 postings) vs 10,000 files" 12 \
    "cd many100k && $QUELLIN -i -n -q -p ../out/ *" "cd many10k && $QUELLIN -i -n -q -p ../out/ *"

if [ -n "$ONLY" ]; then
    echo "== CPU time (user + system, medians)"
    printf '%s\n' "${cpu_results[@]}"
    echo "ONLY is set: docs/PERFORMANCE.md is left as it is"
    exit 0
fi

rm -rf out && mkdir out
/usr/bin/time -o peak.txt -f '%M' "$QUELLIN" -i -n -q -p out/ huge.spool >/dev/null 2>&1 || true
peak=$(tail -n 1 peak.txt)
peak_mib=$(python3 -c "print('%.1f' % ($peak / 1024))")
mem_verdict=$(python3 -c "print('met' if $peak / 1024 <= 32 else 'NOT met')")
echo "peak resident memory of quellin -i on a 1 GB spool: $peak_mib MiB"
rm -rf out

uuver=$(uudecode --version 2>/dev/null | head -n 1 || true)
b64ver=$(base64 --version 2>/dev/null | head -n 1 || true)
mpver=$(dpkg-query -W -f='${Version}' mpack 2>/dev/null || echo unknown)
# The hand-written notes after the table ("## Notes" to the end) are kept.
notes=""
if [ -f "$root/docs/PERFORMANCE.md" ]; then
    notes=$(sed -n '/^## Notes/,$p' "$root/docs/PERFORMANCE.md")
fi
{
    echo "# Performance"
    echo
    echo "Measured by \`bench/compare.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, median of $RUNS alternating runs on the same generated files (seed $SEED)."
    echo "Peers: $uuver; $b64ver; mpack/munpack $mpver."
    echo
    echo "| work | quell | peer | ratio | target | |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${results[@]}"
    echo
    echo "Peak resident memory of \`quellin -i\` on a 1 GB spool: $peak_mib MiB (target: at most 32 MiB, $mem_verdict)."
    echo
    echo "CPU time (user + system of the command and its children, medians of the same runs):"
    echo
    echo "| work | quell | peer |"
    echo "|---|---|---|"
    printf '%s\n' "${cpu_results[@]}"
    if [ -n "$notes" ]; then
        echo
        printf '%s\n' "$notes"
    fi
} > "$root/docs/PERFORMANCE.md"
echo "== written to docs/PERFORMANCE.md"
