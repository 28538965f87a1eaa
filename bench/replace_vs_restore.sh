#!/usr/bin/env bash
# What a replacing restore costs over a plain one: quorvex-svc restoring the same backup into a new
# database, and over an existing database with --replace (restore into a scratch beside it, proof,
# swap of files), alternating the two in one run. The backup is made by quorvex-svc, so it has its
# counts file and the replace counts every table's records too. Prints the median wall time of
# each and the ratio replace/plain.
#   bench/replace_vs_restore.sh [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
runs=${2:-5}

# shellcheck source=bench/common.sh
. bench/common.sh

dir=/var/tmp/quorvex-bench-replace
db=$(bench_database "$dir" "$rows")

svc=build/bin/quorvex-svc
gbk="$dir/bench.gbk"
rm -f "$gbk" "$gbk.counts"
"$svc" backup "$db" "$gbk" >/dev/null
target="$dir/replace-target.fdb"
plain="$dir/plain.fdb"
rm -f "$target" "$plain"
"$svc" restore "$gbk" "$target" >/dev/null

declare -A times
record() { times[$1]+="$2"$'\n'; }

run() {
    case $1 in
    plain)
        rm -f "$plain"
        timed "$svc" restore "$gbk" "$plain"
        ;;
    replace) timed "$svc" restore --replace "$gbk" "$target" ;;
    esac
}

# Each run alternates which of the two goes first, so neither always meets a warm or a cold
# server, page cache or disk.
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
        record plain "$(run plain)"
        record replace "$(run replace)"
    else
        record replace "$(run replace)"
        record plain "$(run plain)"
    fi
    echo "run $i of $runs done" >&2
done
rm -f "$plain" "$target"
if ls "$dir"/*.verificacao-* "$dir"/*.antigo-* >/dev/null 2>&1; then
    echo "left behind:" "$dir"/*.verificacao-* "$dir"/*.antigo-* >&2
    exit 1
fi

plain_median=$(printf '%s' "${times[plain]}" | median)
replace_median=$(printf '%s' "${times[replace]}" | median)
printf '%-32s %10s\n' "work ($rows rows, $runs runs)" "median"
printf '%-32s %9.2fs\n' "restore into a new database" "$plain_median"
printf '%-32s %9.2fs\n' "restore --replace" "$replace_median"
printf '%-32s %10.3f\n' "ratio replace/plain" "$(echo "$replace_median / $plain_median" | bc -l)"
echo "  samples plain:   $(printf '%s' "${times[plain]}" | tr '\n' ' ')" >&2
echo "  samples replace: $(printf '%s' "${times[replace]}" | tr '\n' ' ')" >&2
