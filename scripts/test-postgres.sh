#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests: a new cluster in a temporary
# folder, listening on a Unix socket in that folder only (no TCP port).
#   test-postgres.sh start          prints the folder; the server runs
#   test-postgres.sh restart DIR    a fast restart (connections are cut)
#   test-postgres.sh stop DIR       stops it and removes the folder
# initdb refuses to run as root: as root the cluster belongs to an
# unprivileged system user (polytrace-pg, created when missing).
set -euo pipefail

BIN="${POSTGRES_BIN:-/usr/lib/postgresql/15/bin}"
RUN=()
if [ "$(id -u)" -eq 0 ]; then
    OWNER=polytrace-pg
    if ! id -u "$OWNER" >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$OWNER" 2>/dev/null \
            || OWNER=nobody
    fi
    RUN=(runuser -u "$OWNER" --)
fi

case "${1:-}" in
start)
    [ -x "$BIN/initdb" ] || { echo "no PostgreSQL server programs in $BIN" >&2; exit 1; }
    DIR="$(mktemp -d "${TMPDIR:-/tmp}/kestrava-pg.XXXXXX")"
    mkdir -m 0700 "$DIR/socket"
    [ ${#RUN[@]} -eq 0 ] || chown -R "$OWNER" "$DIR"
    if ! "${RUN[@]}" "$BIN/initdb" -D "$DIR/data" -U kestrava --auth=trust -E UTF8 --no-locale \
        >"$DIR/initdb.log" 2>&1; then
        cat "$DIR/initdb.log" >&2
        rm -rf "$DIR"
        exit 1
    fi
    if ! "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -w -t 60 \
        -o "-c listen_addresses='' -k $DIR/socket" start >/dev/null; then
        cat "$DIR/server.log" >&2 || true
        rm -rf "$DIR"
        exit 1
    fi
    echo "$DIR"
    ;;
restart)
    DIR="${2:?folder}"
    "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -l "$DIR/server.log" -m fast -w -t 60 restart >/dev/null
    ;;
stop)
    DIR="${2:?folder}"
    [ -d "$DIR/data" ] && "${RUN[@]}" "$BIN/pg_ctl" -D "$DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$DIR"
    ;;
*)
    echo "usage: $0 start | restart DIR | stop DIR" >&2
    exit 2
    ;;
esac
