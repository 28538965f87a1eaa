#!/usr/bin/env bash
# Speed of quorvex-svc against Firebird's own fbsvcmgr doing the same work on the same server,
# alternating the two in one run: backup quiet, backup verbose, restore verbose; and the cost of
# the checked restore with replace. Prints the median wall time of each and the ratio ours/theirs.
#   bench/svc_vs_fbsvcmgr.sh [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
runs=${2:-5}

# shellcheck source=bench/common.sh
. bench/common.sh

dir=/var/tmp/quorvex-bench
db=$(bench_database "$dir" "$rows")

svc=build/bin/quorvex-svc
mgr=(fbsvcmgr localhost:service_mgr user "$ISC_USER" password "$ISC_PASSWORD")
gbk="$dir/bench.gbk"
"${mgr[@]}" action_backup dbname "$db" bkp_file "$gbk" >/dev/null

declare -A times
record() { times[$1]+="$2"$'\n'; }

ours() {
    case $1 in
    bq) timed "$svc" backup "$db" "$dir/out-ours-q.gbk" ;;
    bv) timed "$svc" --verbose backup "$db" "$dir/out-ours-v.gbk" ;;
    rv) timed "$svc" --verbose restore "$gbk" "$dir/res-ours.fdb" ;;
    rr) timed "$svc" --verbose restore --replace "$gbk" "$dir/res-ours.fdb" ;;
    esac
}
theirs() {
    case $1 in
    bq) timed "${mgr[@]}" action_backup dbname "$db" bkp_file "$dir/out-theirs-q.gbk" ;;
    bv) timed "${mgr[@]}" action_backup dbname "$db" bkp_file "$dir/out-theirs-v.gbk" verbose ;;
    rv) timed "${mgr[@]}" action_restore bkp_file "$gbk" dbname "$dir/res-theirs.fdb" res_create verbose ;;
    rr) timed "${mgr[@]}" action_restore bkp_file "$gbk" dbname "$dir/res-theirs.fdb" res_replace verbose ;;
    esac
}

# Each run alternates which of the two goes first, so neither always meets a warm or a cold
# server, page cache or disk.
for ((i = 1; i <= runs; i++)); do
    rm -f "$dir"/out-*.gbk "$dir"/res-*.fdb
    for key in bq bv rv rr; do
        if ((i % 2)); then
            record "ours_$key" "$(ours $key)"
            record "theirs_$key" "$(theirs $key)"
        else
            record "theirs_$key" "$(theirs $key)"
            record "ours_$key" "$(ours $key)"
        fi
    done
    echo "run $i of $runs done" >&2
done
rm -f "$dir"/out-*.gbk "$dir"/res-*.fdb

printf '%-28s %12s %12s %8s\n' "work ($rows rows)" "quorvex-svc" "fbsvcmgr" "ratio"
for pair in "backup quiet:bq" "backup verbose:bv" "restore verbose:rv" "restore --replace (checked):rr"; do
    name=${pair%%:*}
    key=${pair##*:}
    ours=$(printf '%s' "${times[ours_$key]}" | median)
    theirs=$(printf '%s' "${times[theirs_$key]}" | median)
    printf '%-28s %11.2fs %11.2fs %8.3f\n' "$name" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
    echo "  samples ours:   $(printf '%s' "${times[ours_$key]}" | tr '\n' ' ')" >&2
    echo "  samples theirs: $(printf '%s' "${times[theirs_$key]}" | tr '\n' ' ')" >&2
done
