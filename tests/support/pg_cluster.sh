#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests, in DIR, on a free port of 127.0.0.1:
#   pg_cluster.sh start DIR    (writes DIR/url: postgresql://postgres@127.0.0.1:PORT/postgres)
#   pg_cluster.sh stop DIR
# PostgreSQL refuses to run as root: as root, the cluster runs as the unprivileged user
# "postgres" (the Debian package's, created when missing).
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "pg_cluster: PostgreSQL is not installed (run ./dev deps)" >&2; exit 1; }

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
    start)
        if [ -f "$dir/data/postmaster.pid" ]; then as_postgres "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
        rm -rf "$dir"
        mkdir -p "$dir"
        if [ "$(id -u)" -eq 0 ]; then
            id postgres >/dev/null 2>&1 ||
                useradd --system --home-dir /var/lib/postgresql --shell /usr/sbin/nologin postgres
            chown postgres "$dir"
        fi
        as_postgres "$bin/initdb" -D "$dir/data" --auth=trust --username=postgres --locale=C \
            --encoding=UTF8 >"$dir/initdb.log" 2>&1 ||
            { cat "$dir/initdb.log" >&2; exit 1; }
        # A port below the ephemeral range (an outgoing connection may hold one there without
        # listening); another one when the chosen port was taken in the meantime.
        port=
        for _ in $(seq 1 10); do
            candidate=$((20000 + RANDOM % 12000))
            if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
            rm -f "$dir/server.log"
            # Throw-away data: no durability needed, and room for many test servers at once.
            if as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o \
                "-p $candidate -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400" \
                start >/dev/null; then
                port=$candidate
                break
            fi
            grep -q "Address already in use" "$dir/server.log" || { cat "$dir/server.log" >&2; exit 1; }
        done
        [ -n "$port" ] || { echo "pg_cluster: no free port" >&2; cat "$dir/server.log" >&2; exit 1; }
        echo "postgresql://postgres@127.0.0.1:$port/postgres" >"$dir/url"
        ;;
    stop)
        if [ -d "$dir/data" ]; then as_postgres "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true; fi
        rm -rf "$dir"
        ;;
    *)
        echo "usage: pg_cluster.sh start|stop DIR" >&2
        exit 2
        ;;
esac
