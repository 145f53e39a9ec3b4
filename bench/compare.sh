#!/usr/bin/env bash
# Side-by-side comparison of quellin/quellout with the established
# single-format tools, on a quiet machine and beside other work.
#
# Every input is generated at run time from a fixed seed. Each pair runs
# alternately RUNS times on the same files; the table gives, for each of
# three loads, the ratio of quell's CPU time (user + system of the command
# and all its children) to the peer's and the ratio of their wall times,
# both from the minimum over the runs:
#
#   quiet    nothing else started by this script
#   same     three busy loops in this script's session
#   other    three busy loops, each in a session of its own (setsid: with
#            the kernel's autogroup, as on a shared server, each is a
#            scheduling group of its own)
#
# The busy loops' process ids are recorded and exactly those are stopped,
# when their column is done and on any exit.
#
# Every timed command must exit with 0 and its output must check out (the
# decoded file equals the original; an encoded file decodes, by the peer
# tool, to the original): a failing or wrong command stops the run with an
# error and is never shown as a time.
#
#   bench/compare.sh                    # full run: RUNS=7, SIZE=100 (MB)
#   RUNS=3 SIZE=20 LOADS=quiet bench/compare.sh   # a quick look
#   ONLY=yEnc bench/compare.sh          # pairs whose name matches
#   FILES=0 bench/compare.sh            # without the 100,000-file check
#
# A full run (RUNS=7, SIZE=100, FILES=1) rewrites the tables at the top of
# docs/PERFORMANCE.md and keeps its notes ("## Notes" to the end); any other
# run only prints.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
RUNS=${RUNS:-7}
SIZE=${SIZE:-100}
LOADS=${LOADS:-quiet same other}
FILES=${FILES:-1}
ONLY=${ONLY:-}
SEED=${SEED:-20261213}
WORK=${WORK:-$root/build/compare-work}
# python3-sabyenc lives in the system interpreter, whatever python3 the
# PATH finds first.
SYSPY=/usr/bin/python3

need() { command -v "$1" >/dev/null 2>&1; }
for t in uudecode uuencode base64 python3 setsid taskset sha256sum; do
    need "$t" || { echo "compare.sh: $t is missing" >&2; exit 1; }
done
have_sabyenc=1
"$SYSPY" -c 'import sabyenc3' 2>/dev/null || have_sabyenc=0

cmake --preset default >/dev/null
cmake --build --preset default --target quellin quellout >/dev/null
QUELLIN=$root/build/quellin
QUELLOUT=$root/build/quellout

# ---------------------------------------------------------------------------
# Busy loops: started per column, recorded by process id, stopped by it.
busy_pids=()
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${busy_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    busy_pids=()
}
trap stop_busy EXIT
trap 'stop_busy; exit 130' INT TERM
start_busy() {
    local load=$1 k
    [ "$load" != quiet ] || return 0
    for k in 1 2 3; do
        case $load in
        same) sh -c 'while :; do :; done' & ;;
        # Not a process-group leader (no job control here), so setsid
        # makes the new session in this very process: $! is the loop.
        other) setsid sh -c 'while :; do :; done' & ;;
        esac
        busy_pids+=("$!")
    done
    sleep 0.5
}

# ---------------------------------------------------------------------------
mkdir -p "$WORK/$SIZE"
cd "$WORK/$SIZE"

echo "== generating inputs in $WORK/$SIZE (seed $SEED, $SIZE MB)"
python3 - "$SEED" "$SIZE" <<'PY'
import base64, binascii, os, random, sys
seed, size = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
MB = 1024 * 1024
if not os.path.exists("big.bin"):
    with open("big.bin", "wb") as f:
        for _ in range(size):
            f.write(rng.randbytes(MB))
hdr = ("From: poster@example.com\nNewsgroups: alt.binaries.test\nSubject: %s\n"
       "Date: Sun, 13 Dec 2026 12:00:00 +0000\nMessage-ID: <%s@example.com>\n\n")
data = open("big.bin", "rb").read()
if not os.path.exists("single.uu"):
    with open("single.uu", "w") as f:
        f.write(hdr % ("big.bin (1/1)", "single"))
        f.write("begin 644 big.bin\n")
        for i in range(0, len(data), 45):
            f.write(binascii.b2a_uu(data[i:i + 45], backtick=True).decode())
        f.write("`\nend\n")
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
PY

# The binary as one yEnc article with CR LF line ends, as a news server
# sends it, and the peer: a short script that reads the article, decodes it
# with python3-sabyenc's SIMD decoder and writes the file.
if [ "$have_sabyenc" = 1 ]; then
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
else
    echo "python3-sabyenc is missing under $SYSPY: the yEnc pair is skipped" >&2
fi

# Checks of the outputs, run after every timed command (not timed). Each
# exits non-zero unless the file it names holds big.bin's bytes.
cat > check.sh <<'SH'
#!/bin/sh
# check.sh KIND FILE: KIND is "bin" (FILE is the decoded file), "uu" (a
# uuencoded file, decoded by uudecode), "b64" (Base64 lines, maybe after
# quellout's "_=_" header block, decoded by base64 -d).
set -e
want=$(cat big.sha256)
case $1 in
bin) got=$(sha256sum < "$2") ;;
uu) got=$(uudecode -o /dev/stdout "$2" | sha256sum) ;;
b64) got=$(grep -v -e '^_=_' -e '^$' "$2" | base64 -d | sha256sum) ;;
*) exit 2 ;;
esac
[ "$got" = "$want" ] || { echo "WRONG OUTPUT: $2" >&2; exit 1; }
SH
chmod +x check.sh
[ -f big.sha256 ] || sha256sum < big.bin > big.sha256

# The timer: runs the two commands alternately, each after an emptied out/,
# checks exit codes and outputs, prints the minimum CPU and wall times.
cat > timepair.py <<'PY'
import os, resource, shutil, subprocess, sys, time
runs = int(sys.argv[1])
sides = [(sys.argv[2], sys.argv[3]), (sys.argv[4], sys.argv[5])]
cpu = [[], []]
wall = [[], []]
for _ in range(runs):
    for k, (cmd, check) in enumerate(sides):
        shutil.rmtree("out", ignore_errors=True)
        os.mkdir("out")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        r = subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        w = time.perf_counter() - t
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if r.returncode != 0:
            sys.exit("FAILED with exit code %d: %s\n%s" % (r.returncode, cmd, r.stderr.decode(errors="replace")))
        if subprocess.run(check, shell=True).returncode != 0:
            sys.exit("WRONG OUTPUT: %s (check: %s)" % (cmd, check))
        cpu[k].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        wall[k].append(w)
print("%.3f %.3f %.3f %.3f" % (min(cpu[0]), min(cpu[1]), min(wall[0]), min(wall[1])))
PY

# ---------------------------------------------------------------------------
# The pairs: name, CPU target (ratio, "-" for none), quiet wall target,
# then each side's command and output check. Beside other work every wall
# ratio's target is 1.0.
names=() cpu_targets=() wall_targets=() cmds_ours=() checks_ours=() cmds_peer=() checks_peer=()
pair() {
    if [ -n "$ONLY" ] && ! [[ $1 =~ $ONLY ]]; then
        return
    fi
    names+=("$1") cpu_targets+=("$2") wall_targets+=("$3")
    cmds_ours+=("$4") checks_ours+=("$5") cmds_peer+=("$6") checks_peer+=("$7")
}
pair "quellin -i, uuencoded article vs uudecode" 0.5 0.5 \
    "$QUELLIN -i -n -q -p out/ single.uu" "./check.sh bin out/big.bin" \
    "cd out && uudecode ../single.uu" "./check.sh bin out/big.bin"
pair "quellin -i, Base64 MIME message vs base64 -d" 0.4 0.5 \
    "$QUELLIN -i -n -q -p out/ mime.eml" "./check.sh bin out/big.bin" \
    "base64 -d body.b64 > out/big.bin" "./check.sh bin out/big.bin"
if [ "$have_sabyenc" = 1 ]; then
    pair "quellin -i, CR LF yEnc article vs python3-sabyenc" 1.0 0.5 \
        "$QUELLIN -i -n -q -p out/ single.yenc" "./check.sh bin out/big.bin" \
        "$SYSPY sabyenc_decode.py single.yenc out/big.bin" "./check.sh bin out/big.bin"
fi
pair "quellout -u vs uuencode" 0.4 0.5 \
    "cd out && $QUELLOUT -u ../big.bin" "./check.sh uu out/big.001" \
    "uuencode big.bin big.bin > out/big.uue" "./check.sh uu out/big.uue"
pair "quellout -b vs base64" 0.5 0.5 \
    "cd out && $QUELLOUT -b ../big.bin" "./check.sh b64 out/big.001" \
    "base64 big.bin > out/big.b64" "./check.sh b64 out/big.b64"
# Never slower than the same command pinned to one processor.
pair "quellin -i, uuencoded article vs itself on one core" - 1.0 \
    "$QUELLIN -i -n -q -p out/ single.uu" "./check.sh bin out/big.bin" \
    "taskset -c 0 $QUELLIN -i -n -q -p out/ single.uu" "./check.sh bin out/big.bin"
pair "quellin -i, Base64 MIME message vs itself on one core" - 1.0 \
    "$QUELLIN -i -n -q -p out/ mime.eml" "./check.sh bin out/big.bin" \
    "taskset -c 0 $QUELLIN -i -n -q -p out/ mime.eml" "./check.sh bin out/big.bin"

verdict() { # ratio target
    if [ "$2" = - ]; then
        echo ""
    else
        python3 -c "print('' if $1 <= $2 else ' (NOT met)')"
    fi
}

declare -A cell secs
observed=()
for load in $LOADS; do
    case $load in quiet | same | other) ;; *) echo "compare.sh: unknown load $load" >&2; exit 1 ;; esac
    start_busy "$load"
    observed+=("$load: load average $(cut -d' ' -f1-4 /proc/loadavg) at the start")
    echo "== $load (busy loops: ${busy_pids[*]:-none}; minimum of $RUNS alternating runs)"
    for i in "${!names[@]}"; do
        read -r ca cb wa wb < <(python3 timepair.py "$RUNS" "${cmds_ours[$i]}" "${checks_ours[$i]}" \
            "${cmds_peer[$i]}" "${checks_peer[$i]}") || exit 1
        [ -n "${wb:-}" ] || exit 1
        cr=$(python3 -c "print('%.2f' % ($ca / max($cb, 0.001)))")
        wr=$(python3 -c "print('%.2f' % ($wa / max($wb, 0.001)))")
        wt=${wall_targets[$i]}
        [ "$load" = quiet ] || wt=1.0
        cell[$i,$load]="$cr$(verdict "$cr" "${cpu_targets[$i]}") / $wr$(verdict "$wr" "$wt")"
        secs[$i,$load]="$ca / $cb s CPU, $wa / $wb s wall"
        printf '  %-55s CPU %5s (%s s / %s s)  wall %5s (%s s / %s s)\n' \
            "${names[$i]}" "$cr" "$ca" "$cb" "$wr" "$wa" "$wb"
    done
    stop_busy
done

# The growth and memory checks, on a quiet machine only.
growth=""
peak_line=""
if [ "$FILES" != 0 ] && [ -z "$ONLY" ]; then
    python3 - "$SEED" <<'PY'
import binascii, os, random, sys
seed = int(sys.argv[1])
hdr = ("From: poster@example.com\nNewsgroups: alt.binaries.test\nSubject: %s\n"
       "Date: Sun, 13 Dec 2026 12:00:00 +0000\nMessage-ID: <%s@example.com>\n\n")
def spool_dir(name, postings):
    if os.path.isdir(name):
        return
    os.mkdir(name + ".tmp")
    r = random.Random(seed + postings)
    files = []
    for p in range(postings):
        payload = r.randbytes(5 * 45 * 4)
        body = [binascii.b2a_uu(payload[i:i + 45], backtick=True).decode() for i in range(0, len(payload), 45)]
        per = (len(body) + 4) // 5
        for k in range(5):
            part = body[k * per:(k + 1) * per]
            if k == 0:
                part = ["begin 644 p%06d.bin\n" % p] + part
            if k == 4:
                part = part + ["`\nend\n"]
            files.append(hdr % ("p%06d.bin (%d/5)" % (p, k + 1), "p%dk%d" % (p, k)) + "".join(part))
    r.shuffle(files)
    for i, text in enumerate(files):
        with open(os.path.join(name + ".tmp", "%06d" % i), "w") as f:
            f.write(text)
    os.rename(name + ".tmp", name)
spool_dir("many10k", 2000)
spool_dir("many100k", 20000)
PY
    echo "== 100,000 against 10,000 files (minimum of 3 alternating runs)"
    read -r ca cb wa wb < <(python3 timepair.py 3 \
        "cd many100k && $QUELLIN -i -n -q -p ../out/ * && test \$(ls ../out | wc -l) = 20000" true \
        "cd many10k && $QUELLIN -i -n -q -p ../out/ * && test \$(ls ../out | wc -l) = 2000" true) || exit 1
    gr=$(python3 -c "print('%.2f' % ($wa / $wb))")
    growth="100,000 files (20,000 postings) against 10,000 files: $wa s against $wb s wall, $gr times$(verdict "$gr" 12) (target: at most 12)."
    echo "  $growth"

    # A 1 GB spool: ten 100 MB articles under different names (made from
    # the uuencoded article whatever SIZE is, so that it is always 1 GB).
    if [ ! -f huge.spool ]; then
        python3 - <<'PY'
import binascii, random
rng = random.Random(7)
data = rng.randbytes(100 * 1024 * 1024)
lines = "".join(binascii.b2a_uu(data[i:i + 45], backtick=True).decode() for i in range(0, len(data), 45))
with open("huge.spool.tmp", "w") as f:
    for k in range(10):
        f.write("From poster@example.com Sun Dec 13 12:00:00 2026\n")
        f.write("From: poster@example.com\nSubject: big%d.bin (1/1)\n\n" % k)
        f.write("begin 644 big%d.bin\n" % k)
        f.write(lines)
        f.write("`\nend\n\n")
import os
os.rename("huge.spool.tmp", "huge.spool")
PY
    fi
    rm -rf out && mkdir out
    /usr/bin/time -o peak.txt -f '%M' "$QUELLIN" -i -n -q -p out/ huge.spool >/dev/null 2>&1 ||
        { echo "compare.sh: quellin failed on the 1 GB spool" >&2; exit 1; }
    [ "$(ls out | wc -l)" = 10 ] || { echo "compare.sh: the 1 GB spool did not give 10 files" >&2; exit 1; }
    peak=$(tail -n 1 peak.txt)
    peak_mib=$(python3 -c "print('%.1f' % ($peak / 1024))")
    peak_line="Peak resident memory of \`quellin -i\` on a 1 GB spool: $peak_mib MiB$(verdict "$peak_mib" 32) (target: at most 32 MiB)."
    echo "  $peak_line"
    rm -rf out
fi

# ---------------------------------------------------------------------------
table() {
    local load head="| pair | CPU target |" rule="|---|---|"
    for load in $LOADS; do
        head+=" $load: CPU / wall |"
        rule+="---|"
    done
    echo "$head"
    echo "$rule"
    for i in "${!names[@]}"; do
        local row="| ${names[$i]} | ${cpu_targets[$i]} |"
        for load in $LOADS; do
            row+=" ${cell[$i,$load]} |"
        done
        echo "$row"
    done
    echo
    echo "Times (quell / peer):"
    echo
    echo "| pair |$(for load in $LOADS; do printf ' %s |' "$load"; done)"
    echo "|---|$(for load in $LOADS; do printf -- '---|'; done)"
    for i in "${!names[@]}"; do
        local row="| ${names[$i]} |"
        for load in $LOADS; do
            row+=" ${secs[$i,$load]} |"
        done
        echo "$row"
    done
}

echo
table
if [ "$RUNS" -lt 7 ] || [ "$SIZE" != 100 ] || [ "$FILES" = 0 ] || [ -n "$ONLY" ] ||
    [ "$LOADS" != "quiet same other" ]; then
    echo "(not a full run: docs/PERFORMANCE.md is left as it is)"
    exit 0
fi

uuver=$(uudecode --version 2>/dev/null | head -n 1 || true)
b64ver=$(base64 --version 2>/dev/null | head -n 1 || true)
sabver=$("$SYSPY" -c 'import sabyenc3; print(sabyenc3.__version__)' 2>/dev/null || echo missing)
notes=""
if [ -f "$root/docs/PERFORMANCE.md" ]; then
    notes=$(sed -n '/^## Notes/,$p' "$root/docs/PERFORMANCE.md")
fi
{
    echo "# Performance"
    echo
    echo "Measured by \`bench/compare.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores, $SIZE MB of random data, minimum of $RUNS alternating runs (seed $SEED)."
    echo "Peers: $uuver; $b64ver; python3-sabyenc $sabver."
    echo "Load observed: $(IFS=';'; echo "${observed[*]}")."
    echo
    echo "Each cell: CPU time ratio / wall time ratio, quell against the peer (user + system of the whole process tree). Targets: CPU as listed; wall at most 0.5 quiet (1.0 against the same command on one core) and 1.0 beside three busy processes in the same session (\"same\") or in sessions of their own (\"other\")."
    echo
    table
    echo
    echo "$growth"
    echo
    echo "$peak_line"
    if [ -n "$notes" ]; then
        echo
        printf '%s\n' "$notes"
    fi
} > "$root/docs/PERFORMANCE.md"
echo "== written to docs/PERFORMANCE.md"
