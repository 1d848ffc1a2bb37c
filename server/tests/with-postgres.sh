#!/usr/bin/env bash
# Runs a command against a private, throw-away PostgreSQL 15 cluster and tears it down
# afterwards, whatever happens; returns the command's exit status (125 if the cluster failed
# to start).
#
#   server/tests/with-postgres.sh ctest --test-dir build -L server --output-on-failure
#
# The cluster lives in a temporary dir and listens only on a unix socket there (no TCP), with
# trust authentication for its one role "tockwell" and an empty database "tockwell_stats".
# Exported to the command: TOCKWELL_STATS_TEST_POSTGRES, a libpq connection string for it.
# PostgreSQL refuses to run as root, so as root the cluster runs as "nobody".
# Debian package: postgresql (15).
set -uo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi

bin=/usr/lib/postgresql/15/bin
for tool in initdb pg_ctl createdb; do
    [[ -x $bin/$tool ]] || { echo "with-postgres: missing $bin/$tool (Debian package postgresql)" >&2; exit 125; }
done

cluster_dir=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-pg.XXXXXX") || exit 125
as_owner=()
if [[ $(id -u) -eq 0 ]]; then
    chown nobody: "$cluster_dir"
    as_owner=(runuser -u nobody --)
fi
data=$cluster_dir/data
command_pid=

cleanup() {
    if [[ -n $command_pid ]]; then
        kill -TERM "$command_pid" 2>/dev/null
        wait "$command_pid" 2>/dev/null
    fi
    [[ -f $data/postmaster.pid ]] && "${as_owner[@]}" "$bin/pg_ctl" stop -D "$data" -m immediate -s >/dev/null 2>&1
    rm -rf "$cluster_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
    echo "with-postgres: $*" >&2
    [[ -s $cluster_dir/server.log ]] && tail -n 20 "$cluster_dir/server.log" >&2
    exit 125
}

"${as_owner[@]}" "$bin/initdb" -D "$data" -U tockwell --auth=trust --no-sync -E UTF8 --locale=C.UTF-8 \
    >"$cluster_dir/initdb.log" 2>&1 || { cat "$cluster_dir/initdb.log" >&2; fail "initdb failed"; }
# Nothing here outlives the run, so nothing needs to survive a crash either: no fsync.
"${as_owner[@]}" "$bin/pg_ctl" start -D "$data" -w -t 30 -s -l "$cluster_dir/server.log" \
    -o "-c listen_addresses='' -c unix_socket_directories='$cluster_dir' -c fsync=off" \
    || fail "the server did not start"
"$bin/createdb" -h "$cluster_dir" -U tockwell tockwell_stats || fail "cannot create the database"

export TOCKWELL_STATS_TEST_POSTGRES="host=$cluster_dir user=tockwell dbname=tockwell_stats"
echo "with-postgres: PostgreSQL at $TOCKWELL_STATS_TEST_POSTGRES; running: $*" >&2
# In the background so that a signal to this script is handled at once, not after the command.
"$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
exit "$status"
