#!/bin/sh
# Passes when LIBRARY's dynamic symbol table defines exactly the names given
# (the linker's own _edata, _end, __bss_start, _init and _fini aside).
# Usage: check_exports.sh LIBRARY NAME...
set -eu
library=$1
shift
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' |
    grep -vxE '_edata|_end|__bss_start|_init|_fini' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
    echo "$library exports other symbols than its C functions:"
    printf '%s\n' "$actual" >"${TMPDIR:-/tmp}/exports.$$.actual"
    printf '%s\n' "$expected" | diff - "${TMPDIR:-/tmp}/exports.$$.actual" || true
    rm -f "${TMPDIR:-/tmp}/exports.$$.actual"
    exit 1
fi
echo "$library: $(printf '%s\n' "$actual" | wc -l) exports, all in the ABI"
