#!/usr/bin/env bash
# Installs the library into temporary prefixes, static and shared, and
# builds programs outside the tree against it, as a user would: a C program
# with pkg-config, the examples with find_package(quell), and the examples
# with the source tree added as a subdirectory. Each decodes a uuencoded
# file, which must match the original byte for byte. Also checks that the
# installed libraries export no unprefixed global symbol.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# The sample: random bytes, uuencoded by an independent encoder.
head -c 300000 /dev/urandom >"$work/sample.bin"
if command -v uuencode >/dev/null 2>&1; then
    uuencode "$work/sample.bin" sample.bin >"$work/sample.uue"
else
    python3 - "$work/sample.bin" >"$work/sample.uue" <<'PY'
import binascii, sys
data = open(sys.argv[1], 'rb').read()
out = sys.stdout
out.write('begin 644 sample.bin\n')
for i in range(0, len(data), 45):
    out.write(binascii.b2a_uu(data[i:i + 45]).decode())
out.write('`\nend\n')
PY
fi

decodes() { # label, command...: runs the decoder on the sample into a fresh directory
    local label=$1
    shift
    local out="$work/out-$label"
    mkdir "$out"
    "$@" "$out" "$work/sample.uue" >/dev/null
    cmp "$work/sample.bin" "$out/sample.bin"
    echo "ok: $label decodes"
}

for kind in static shared; do
    shared=OFF
    [ "$kind" = shared ] && shared=ON
    prefix="$work/prefix-$kind"
    echo "== install ($kind) into $prefix"
    cmake -S "$src" -B "$work/build-$kind" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=$shared -DBUILD_TESTING=OFF -DQUELL_BENCH=OFF -DQUELL_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$work/build-$kind" -j 2 >/dev/null
    cmake --install "$work/build-$kind" >/dev/null
    test -f "$prefix/include/quell.h"
    libdir=$(dirname "$(find "$prefix" -name quell.pc)")/..
    if [ "$kind" = static ]; then
        lib=$(find "$prefix" -name libquell.a)
    else
        lib=$(find "$prefix" -name 'libquell.so.*.*.*')
        readelf -d "$lib" | grep -q "SONAME.*libquell\.so\.[0-9]" || { echo "no SONAME in $lib"; exit 1; }
        export LD_LIBRARY_PATH="$libdir"
    fi
    scripts/check-exports.sh "$lib"
    echo "ok: $lib exports only prefixed names"

    # The installed decoder, on its own (no library path from the caller).
    mkdir "$work/out-quellin-$kind"
    env -u LD_LIBRARY_PATH "$prefix/bin/quellin" -i -n -q -p "$work/out-quellin-$kind/" "$work/sample.uue" >/dev/null
    cmp "$work/sample.bin" "$work/out-quellin-$kind/sample.bin"
    echo "ok: installed quellin decodes"

    # A C program: pkg-config, C99, warnings fatal.
    static=()
    [ "$kind" = static ] && static=(--static)
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/decode-c-$kind" examples/decode.c \
        $(pkg-config --cflags --libs "${static[@]}" quell)
    decodes "c-pkgconfig-$kind" "$work/decode-c-$kind"

    # The examples as a CMake project: find_package(quell).
    cmake -S examples -B "$work/examples-$kind" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/examples-$kind" -j 2 >/dev/null
    decodes "cxx-find-package-$kind" "$work/examples-$kind/codec" decode
    decodes "c-find-package-$kind" "$work/examples-$kind/decode"
    unset LD_LIBRARY_PATH PKG_CONFIG_PATH
done

echo "== add_subdirectory"
cmake -S examples -B "$work/examples-sub" "${generator[@]}" -DQUELL_SOURCE_DIR="$src" >/dev/null
if cmake --build "$work/examples-sub" --target help | grep -q 'test_\|bench_'; then
    echo "a parent project builds the tests or benchmarks"
    exit 1
fi
cmake --build "$work/examples-sub" -j 2 >/dev/null
decodes cxx-add-subdirectory "$work/examples-sub/codec" decode
decodes c-add-subdirectory "$work/examples-sub/decode"
