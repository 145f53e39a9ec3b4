#!/usr/bin/env bash
# Builds quellin and quellout and decodes the bundled samples in examples/
# without asking: a uuencoded file posted in three news articles (stored out
# of order), a MIME mail with a Base64 attachment and a BinHex file.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target quellin quellout

out=$(mktemp -d "${TMPDIR:-/tmp}/quellin-demo.XXXXXX")
echo
echo "== quellin -i -p $out/ examples/news.spool examples/mime.eml examples/notes.hqx"
status=0
./build/quellin -i -p "$out/" examples/news.spool examples/mime.eml examples/notes.hqx || status=$?

echo
echo "== decoded files in $out:"
ls -l "$out"
for original in examples/originals/*; do
    name=$(basename "$original")
    if [ ! -e "$out/$name" ]; then
        echo "   $name: MISSING"
        status=1
    elif cmp -s "$out/$name" "$original"; then
        echo "   $out/$name: identical to $original"
    else
        echo "   $out/$name: DIFFERS from $original"
        status=1
    fi
done
exit "$status"
