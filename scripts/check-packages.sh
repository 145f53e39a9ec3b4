#!/usr/bin/env bash
# Builds the Debian packages from a fresh build directory (cpack -G DEB)
# and checks them: the files each one holds, its control fields, the shared
# library's SONAME and exports, and lintian (no error; warnings are shown).
#     check-packages.sh [OUTDIR]
# OUTDIR, when given, receives the .deb files (for installing them).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
outdir=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

echo "== build for packaging"
cmake -S "$src" -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUELL_PACKAGE=ON \
    -DBUILD_TESTING=OFF -DQUELL_BENCH=OFF -DQUELL_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/build" -j 2 >/dev/null
(cd "$work/build" && cpack -G DEB >cpack.log 2>&1) || { cat "$work/build/cpack.log" >&2; fail "cpack failed"; }

version=$(sed -n 's/^project(quell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
soversion=${version%.*}
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib=usr/lib/$multiarch
full=$version-1
deb() { echo "$work/build/${1}_${full}_$arch.deb"; }
programs=$(deb quell)
library=$(deb "libquell$soversion")
development=$(deb libquell-dev)
for p in "$programs" "$library" "$development"; do
    [ -f "$p" ] || fail "missing package $(basename "$p"); built: $(cd "$work/build" && ls ./*.deb)"
done

# The files of a package, one path a line, without the leading "./" and
# without directories.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort
}
expect_contents() { # package, expected paths (sorted here)
    local package=$1
    shift
    local want
    want=$(printf '%s\n' "$@" | sort)
    if [ "$(contents "$package")" != "$want" ]; then
        echo "files of $(basename "$package"):" >&2
        diff <(echo "$want") <(contents "$package") >&2 || true
        fail "$(basename "$package") does not hold what it should"
    fi
    echo "ok: $(basename "$package") holds $# files as it should"
}
doc() { echo "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog.Debian.gz"; }

# shellcheck disable=SC2046
expect_contents "$programs" usr/bin/quellin usr/bin/quellout \
    usr/share/man/man1/quellin.1.gz usr/share/man/man1/quellout.1.gz \
    usr/share/bash-completion/completions/quellin usr/share/bash-completion/completions/quellout \
    $(doc quell)
# shellcheck disable=SC2046
expect_contents "$library" "$lib/libquell.so.$soversion" "$lib/libquell.so.$version" $(doc "libquell$soversion")
# shellcheck disable=SC2046
expect_contents "$development" usr/include/quell.h usr/include/quell_version.h \
    "$lib/libquell.a" "$lib/libquell.so" "$lib/pkgconfig/quell.pc" \
    "$lib/cmake/quell/quellConfig.cmake" "$lib/cmake/quell/quellConfigVersion.cmake" \
    "$lib/cmake/quell/quellTargets.cmake" "$lib/cmake/quell/quellTargets-release.cmake" \
    $(doc libquell-dev)

# Links point where they should: libquell.so (development) to the SONAME
# link, the SONAME link to the library (both in the library's package).
link_target() { dpkg-deb -c "$1" | awk -v p="./$2" '$6 == p { print $8 }'; }
[ "$(link_target "$development" "$lib/libquell.so")" = "libquell.so.$soversion" ] ||
    fail "libquell.so does not point to libquell.so.$soversion"
[ "$(link_target "$library" "$lib/libquell.so.$soversion")" = "libquell.so.$version" ] ||
    fail "libquell.so.$soversion does not point to libquell.so.$version"

field() { dpkg-deb -f "$1" "$2"; }
expect_field() { # package, field, extended regular expression
    local value
    value=$(field "$1" "$2")
    [[ $value =~ $3 ]] || fail "$(basename "$1"): $2 is '$value', expected /$3/"
}
for p in "$programs" "$library" "$development"; do
    expect_field "$p" Version "^$full\$"
    expect_field "$p" Architecture "^$arch\$"
    expect_field "$p" Maintainer '^.+ <.+@.+>$'
    expect_field "$p" Description '.'
    expect_field "$p" Priority '^optional$'
done
expect_field "$programs" Package '^quell$'
expect_field "$library" Package "^libquell$soversion\$"
expect_field "$development" Package '^libquell-dev$'
expect_field "$library" Section '^libs$'
expect_field "$development" Section '^libdevel$'
# Dependencies from dpkg-shlibdeps: the C and C++ run-times (the programs
# carry the library inside them); the development files need the library
# of exactly their version.
expect_field "$programs" Depends '(^|, )libc6 \(>= [0-9.]+\)'
expect_field "$programs" Depends '(^|, )libstdc\+\+6 \(>= [0-9.]+\)'
expect_field "$library" Depends '(^|, )libc6 \(>= [0-9.]+\)'
expect_field "$library" Depends '(^|, )libstdc\+\+6 \(>= [0-9.]+\)'
expect_field "$development" Depends "(^|, )libquell$soversion \\(= $full\\)"
echo "ok: control fields"

# The library package tells dpkg-shlibdeps of other packages about itself
# and has ldconfig run.
mkdir "$work/control"
dpkg-deb -e "$library" "$work/control"
grep -qx "libquell $soversion libquell$soversion (>= $full)\|libquell $soversion libquell$soversion (= $full)" \
    "$work/control/shlibs" || fail "shlibs: $(cat "$work/control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"
echo "ok: shlibs and ldconfig trigger"

# The shared library: its SONAME, and no name a program could use for its
# own.
mkdir "$work/root"
dpkg-deb -x "$library" "$work/root"
so="$work/root/$lib/libquell.so.$version"
readelf -d "$so" | grep -q "SONAME.*\[libquell\.so\.$soversion\]" || fail "SONAME of $so"
scripts/check-exports.sh "$so"
echo "ok: libquell.so.$version has the SONAME libquell.so.$soversion and exports only prefixed names"
# The manual pages are gzipped manual pages.
dpkg-deb -x "$programs" "$work/root"
for page in quellin quellout; do
    gzip -t "$work/root/usr/share/man/man1/$page.1.gz"
    zcat "$work/root/usr/share/man/man1/$page.1.gz" | cmp - "docs/$page.1"
done
echo "ok: manual pages"

echo "== lintian"
if command -v lintian >/dev/null 2>&1; then
    # Errors fail the check; warnings are listed.
    status=0
    report=$(lintian --fail-on error "$programs" "$library" "$development" 2>&1) || status=$?
    grep -v '^running with root privileges' <<<"$report" || true
    [ "$status" = 0 ] || fail "lintian reports errors"
    echo "ok: no lintian error"
else
    fail "lintian is not installed"
fi

if [ -n "$outdir" ]; then
    mkdir -p "$outdir"
    cp "$programs" "$library" "$development" "$outdir/"
    echo "packages in $outdir"
fi
