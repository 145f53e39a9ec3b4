#!/usr/bin/env bash
# Lists the global symbols a library defines that carry none of the
# library's prefixes, and fails if there is one. Allowed: the C names of
# the interface and the internals (UU..., Tool..., Q..., Plat...), C++
# names in namespace quell or with those prefixes, and the C++ standard
# library's template instances and inline operators (std::, __gnu_cxx::,
# operator new/delete), which every program using them emits alike.
#     check-exports.sh libquell.a|libquell.so
set -euo pipefail
lib=${1:?usage: check-exports.sh LIBRARY}
case "$lib" in
    *.so*) symbols=$(nm -D --defined-only "$lib") ;;
    *) symbols=$(nm -g --defined-only "$lib") ;;
esac

prefixed() {
    [[ $1 =~ ^(UU|Tool|Plat|Q[A-Z]) ]]
}

bad=0
while read -r _ type name; do
    [ -n "${name:-}" ] || continue
    case "$type" in [TDBRVWGSiu]) ;; *) continue ;; esac
    sym=$name
    # AddressSanitizer's marker for a global: judged by the global's name.
    sym=${sym#__odr_asan.}
    if [[ $sym == _Z* ]]; then
        # Itanium mangling: skip special-name and nesting markers to reach
        # the outermost name of the entity.
        sym=${sym#_Z}
        sym=${sym#T[IVST]}
        sym=${sym#GV}
        sym=${sym#Z}
        sym=${sym#L}
        if [[ $sym == N* ]]; then
            sym=${sym#N}
            sym=${sym##[rVK]}
            sym=${sym##[rVK]}
        fi
        # std:: and its abbreviations (std::allocator, std::basic_string,
        # std::string and the stream classes).
        [[ $sym =~ ^S[tabsiod] ]] && continue
        # Inline operator new and delete of the standard headers.
        [[ $sym =~ ^(nw|na|dl|da) ]] && continue
        if [[ $sym =~ ^([0-9]+)(.*)$ ]]; then
            outer=${BASH_REMATCH[2]:0:${BASH_REMATCH[1]}}
            [[ $outer == quell || $outer == __gnu_cxx ]] && continue
            prefixed "$outer" && continue
        fi
    else
        prefixed "$sym" && continue
        # The unwinder's reference to the C++ personality routine.
        [[ $sym == DW.ref.* ]] && continue
        # Markers the linker puts into a shared library.
        [[ $sym == _init || $sym == _fini || $sym == _edata || $sym == _end || $sym == __bss_start ]] && continue
    fi
    echo "unprefixed global in $lib: $name ($(echo "$name" | c++filt))"
    bad=1
done <<<"$symbols"
exit $bad
