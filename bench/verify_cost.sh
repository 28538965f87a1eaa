#!/usr/bin/env bash
# What proving a backup costs: quorvex-svc backup against backup --verify (the same backup, then
# a trial restore into a scratch database, its state and its record counts checked), alternating
# the two in one run on the same database. Prints the median wall time of each and the ratio.
#   bench/verify_cost.sh [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
runs=${2:-5}

# shellcheck source=bench/common.sh
. bench/common.sh

# A database like the one of bench/svc_vs_fbsvcmgr.sh, made once and kept between runs.
dir=/var/tmp/quorvex-bench-verify
db=$(bench_database "$dir" "$rows")

svc=build/bin/quorvex-svc
out="$dir/verify-cost"
mkdir -p "$out"
chmod 0777 "$out"

plain=""
verified=""
verify_only=""
run() {
    case $1 in
    plain) plain+="$(timed "$svc" backup "$db" "$out/plain.gbk")"$'\n' ;;
    verified) verified+="$(timed "$svc" backup "$db" "$out/verified.gbk" --verify)"$'\n' ;;
    esac
}

# Each run alternates which goes first, so neither always meets a warm or a cold server, page
# cache or disk.
for ((i = 1; i <= runs; i++)); do
    rm -f "$out"/*.gbk "$out"/*.gbk.counts
    if ((i % 2)); then
        run plain
        run verified
    else
        run verified
        run plain
    fi
    verify_only+="$(timed "$svc" verify "$out/verified.gbk")"$'\n'
    echo "run $i of $runs done" >&2
done
rm -rf "$out"

p=$(printf '%s' "$plain" | median)
v=$(printf '%s' "$verified" | median)
o=$(printf '%s' "$verify_only" | median)
printf '%-34s %10s %8s\n' "work ($rows rows, $runs runs)" "median" "ratio"
printf '%-34s %9.2fs %8.3f\n' "backup" "$p" 1
printf '%-34s %9.2fs %8.3f\n' "backup --verify" "$v" "$(echo "$v / $p" | bc -l)"
printf '%-34s %9.2fs %8.3f\n' "verify alone (an existing backup)" "$o" "$(echo "$o / $p" | bc -l)"
echo "  samples backup:          $(printf '%s' "$plain" | tr '\n' ' ')" >&2
echo "  samples backup --verify: $(printf '%s' "$verified" | tr '\n' ' ')" >&2
echo "  samples verify:          $(printf '%s' "$verify_only" | tr '\n' ' ')" >&2
