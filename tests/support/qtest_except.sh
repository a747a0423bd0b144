#!/bin/sh
# Runs every test function of a Qt Test program except the named ones, which
# have ctest entries of their own (see tests/support/real_data.cmake).
# Usage: qtest_except.sh PROGRAM FUNCTION...
set -eu
program=$1
shift
all=$("$program" -functions | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')
for excluded in "$@"; do
    if ! printf '%s\n' "$all" | grep -qx "$excluded"; then
        echo "qtest_except.sh: $program has no test function $excluded" >&2
        exit 1
    fi
done
keep=""
for function in $all; do
    case " $* " in
    *" $function "*) ;;
    *) keep="$keep $function" ;;
    esac
done
# shellcheck disable=SC2086 # one argument per function name
exec "$program" $keep
