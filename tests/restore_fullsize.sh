#!/usr/bin/env bash
# Full-size replacing restores through quorvex-svc, cut short where it hurts most, with the checks a
# user would make afterwards. Stops the local server: run it alone, e.g.
#   flock -x /tmp/quorvex-fb.lock bash tests/restore_fullsize.sh [ROWS]     (default 300000)
# 1. The server stopped while the final pass rewrites the target: exit 1, and the message names a
#    copy that holds every record.
# 2. The server stopped while the proof runs: exit 1, the target keeps its records, and no scratch
#    is left unnamed.
# 3. A backup whose unique index no longer fits 4096-byte pages: exit 1, target untouched, online.
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-300000}
[ -x build/bin/quorvex-svc ] || bash scripts/build.sh build
# shellcheck disable=SC1091
. /etc/firebird/3.0/SYSDBA.password
export ISC_USER ISC_PASSWORD
svc=build/bin/quorvex-svc
init() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /etc/init.d/firebird3.0 "$1" >/dev/null; }
answers() { fbsvcmgr localhost:service_mgr info_server_version >/dev/null 2>&1; }
start() { answers || init start; for _ in $(seq 120); do answers && return; sleep 0.5; done; }
trap start EXIT

dir=$(mktemp -d /var/tmp/quorvex-fullsize-XXXXXX)
chmod 0777 "$dir"
count() {
    echo "SELECT 'ROWS=' || COUNT(*) FROM ITEMS;" |
        isql-fb -q "localhost:$1" 2>/dev/null | sed -n 's/.*ROWS=\([0-9]*\).*/\1/p'
}
fail() { echo "FAIL: $*"; exit 1; }

make_db() {  # path rows [page size]
    isql-fb -q <<SQL
CREATE DATABASE 'localhost:$1' PAGE_SIZE ${3:-8192};
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60));
CREATE TABLE WIDE (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(400) CHARACTER SET UTF8);
CREATE UNIQUE INDEX WIDE_UX ON WIDE (V);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= $2) DO BEGIN
  INSERT INTO ITEMS VALUES (:I, 'item ' || :I); I = I + 1; END END^
SET TERM ;^
COMMIT;
SQL
}

echo "Creating $rows rows in $dir..."
make_db "$dir/source.fdb" "$rows" 16384
gbak -b "localhost:$dir/source.fdb" "$dir/source.gbk"

# Runs a replacing restore and stops the server at the first data line of the pass that writes
# the database whose name matches $2 ("target" or "scratch"). Leaves the exit status in $status
# and the message in $dir/err.
interrupted_replace() {
    local target=$1 which=$2 pass="" stopped=""
    set +e
    "$svc" --verbose restore "$dir/source.gbk" "$target" --replace 2>"$dir/err" |
        while IFS= read -r line; do
            case "$line" in
            *"created database $target,"*) pass=target ;;
            *"created database $target.verificacao-"*) pass=scratch ;;
            esac
            if [ -z "$stopped" ] && [ "$pass" = "$which" ] &&
                [[ "$line" == *"restoring data for table ITEMS"* ]]; then
                stopped=1
                init stop && touch "$dir/stopped"
            fi
        done
    status=${PIPESTATUS[0]}
    set -e
    start
    [ -e "$dir/stopped" ] || fail "the server was not stopped during the $which pass"
    rm -f "$dir/stopped"
}

echo "1. Server stopped during the final pass"
make_db "$dir/t1.fdb" 500
start_s=$(date +%s)
interrupted_replace "$dir/t1.fdb" target
echo "   exit $status after $(($(date +%s) - start_s)) s"
sed 's/^/   | /' "$dir/err"
[ "$status" -ne 0 ] || fail "reported success"
copy=$(sed -n 's/^Uma cópia completa e verificada do backup está em \(.*\)\.$/\1/p' "$dir/err")
[ -n "$copy" ] || fail "no whole copy named"
[ "$(count "$copy")" = "$rows" ] || fail "the named copy holds $(count "$copy") records"
echo "   the named copy holds all $rows records"

echo "2. Server stopped during the proof"
make_db "$dir/t2.fdb" 500
interrupted_replace "$dir/t2.fdb" scratch
echo "   exit $status"
sed 's/^/   | /' "$dir/err"
[ "$status" -ne 0 ] || fail "reported success"
[ "$(count "$dir/t2.fdb")" = 500 ] || fail "the target changed"
for left in "$dir"/t2.fdb.verificacao-*; do
    [ -e "$left" ] || continue
    grep -qF "$left" "$dir/err" || fail "scratch $left left unnamed"
done
echo "   target unchanged; no scratch left unnamed"

echo "3. A backup that would leave the database offline"
make_db "$dir/t3.fdb" 500
set +e
"$svc" restore "$dir/source.gbk" "$dir/t3.fdb" --replace --page-size 4096 2>"$dir/err"
status=$?
set -e
echo "   exit $status"
sed 's/^/   | /' "$dir/err"
[ "$status" -ne 0 ] || fail "reported success"
[ "$(count "$dir/t3.fdb")" = 500 ] || fail "the target changed"
echo "   target unchanged"

rm -rf "$dir"
echo "All full-size checks passed."
