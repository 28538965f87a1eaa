#!/usr/bin/env bash
# A streamed backup proved while it is written against one proved after it was written, in one run
# on the same database, alternating the order:
#   (a) quorvex-svc backup --stream --verify (the proof's restore reads the file as it grows);
#   (b) quorvex-svc backup --stream, then quorvex-svc verify --stream of that file;
#   (c) for reference, fbsvcmgr: a backup to stdout into a file, then a restore from it on stdin;
#   (d) for reference, fbsvcmgr's backup piped straight into its restore.
# Prints the median wall time of each and the ratios a/b, a/c and a/d.
#   bench/proof_overlap.sh [ROWS] [RUNS] [SUFFIX]   (defaults: 1500000 rows, 3 runs, gbk; "gbk.zst"
#                                                    for compressed files)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1500000}
runs=${2:-3}
suffix=${3:-gbk}

# shellcheck source=bench/common.sh
. bench/common.sh

dir=/var/tmp/quorvex-bench
db=$(bench_database "$dir" "$rows")
out=$(mktemp -d /var/tmp/quorvex-bench-overlap-XXXXXX)
chmod 0777 "$out"
trap 'rm -rf "$out"' EXIT

svc=build/bin/quorvex-svc
mgr=(fbsvcmgr localhost:service_mgr user "$ISC_USER" password "$ISC_PASSWORD")
mgr_line=$(printf '%q ' "${mgr[@]}")

declare -A times
record() { times[$1]+="$2"$'\n'; }

run() {
    rm -f "$out"/*
    case $1 in
    a) record a "$(timed "$svc" backup "$db" "$out/a.$suffix" --stream --verify)" ;;
    b) record b "$(timed sh -c "'$svc' backup '$db' '$out/b.$suffix' --stream && '$svc' verify '$out/b.$suffix' --stream")" ;;
    c) record c "$(timed sh -c "$mgr_line action_backup dbname '$db' bkp_file stdout > '$out/c.gbk' && $mgr_line action_restore bkp_file stdin dbname '$out/c.fdb' res_create verbose < '$out/c.gbk'")" ;;
    d) record d "$(timed sh -c "$mgr_line action_backup dbname '$db' bkp_file stdout | $mgr_line action_restore bkp_file stdin dbname '$out/d.fdb' res_create verbose")" ;;
    esac
    # A step that failed (a server that dropped the connection, say) spoils the medians: stop.
    local made
    case $1 in
    a | b) made="$out/$1.$suffix" ;;
    c | d) made="$out/$1.fdb" ;;
    esac
    if [ ! -s "$made" ]; then
        echo "($1) failed: no $made" >&2
        exit 1
    fi
}

for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then order=(a b c d); else order=(b a d c); fi
    for key in "${order[@]}"; do run "$key"; done
    echo "run $i of $runs done" >&2
done

med() { printf '%s' "${times[$1]}" | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
printf '%-58s %9s\n' "work ($rows rows, .$suffix, median of $runs)" "seconds"
printf '%-58s %8.2fs\n' "(a) backup --stream --verify (proof while written)" "$(med a)"
printf '%-58s %8.2fs\n' "(b) backup --stream, then verify --stream" "$(med b)"
printf '%-58s %8.2fs\n' "(c) fbsvcmgr backup to stdout, then restore from stdin" "$(med c)"
printf '%-58s %8.2fs\n' "(d) fbsvcmgr backup piped into fbsvcmgr restore" "$(med d)"
printf 'a/b = %.3f   a/c = %.3f   a/d = %.3f\n' "$(ratio a b)" "$(ratio a c)" "$(ratio a d)"
for key in a b c d; do
    echo "  samples $key: $(printf '%s' "${times[$key]}" | tr '\n' ' ')" >&2
done
