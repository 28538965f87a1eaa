#!/usr/bin/env bash
# Streamed backups and restores through the service connection: ours (bench_stream, as the jobs
# run them) against Firebird's own fbsvcmgr with bkp_file stdout / stdin, alternating the two in
# one run on the same database; the .zst against the plain file; a backup the server writes on its
# own disk for scale; and our streamed backup at several reply buffer sizes. Prints the median wall
# time of each, the ratios, the sizes and our peak memory.
#   bench/stream_vs_fbsvcmgr.sh [ROWS] [RUNS]     (defaults: 1000000 rows, 5 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
runs=${2:-5}

# shellcheck source=bench/common.sh
. bench/common.sh
[ -x build/bin/bench_stream ] || cmake --build build --target bench_stream >/dev/null

dir=/var/tmp/quorvex-bench
db=$(bench_database "$dir" "$rows")
out=$(mktemp -d /var/tmp/quorvex-bench-stream-XXXXXX)
chmod 0777 "$out"
trap 'rm -rf "$out"; rm -f "$dir"/stream-*.fdb "$dir"/stream-server.gbk' EXIT

ours=build/bin/bench_stream
mgr=(fbsvcmgr localhost:service_mgr user "$ISC_USER" password "$ISC_PASSWORD")

declare -A times
record() { times[$1]+="$2"$'\n'; }
peak=""

run() {
    case $1 in
    ours_b) record ours_b "$(timed "$ours" backup "$db" "$out/ours.gbk")" ;;
    theirs_b) record theirs_b "$(timed sh -c "$(printf '%q ' "${mgr[@]}") action_backup dbname '$db' bkp_file stdout > '$out/theirs.gbk'")" ;;
    ours_z) record ours_z "$(timed "$ours" backup "$db" "$out/ours.gbk.zst")" ;;
    server_b)
        rm -f "$dir/stream-server.gbk"
        record server_b "$(timed "${mgr[@]}" action_backup dbname "$db" bkp_file "$dir/stream-server.gbk")"
        ;;
    ours_r)
        rm -f "$dir/stream-ours.fdb"
        record ours_r "$(timed "$ours" restore "$out/theirs.gbk" "$dir/stream-ours.fdb")"
        ;;
    theirs_r)
        rm -f "$dir/stream-theirs.fdb"
        record theirs_r "$(timed sh -c "$(printf '%q ' "${mgr[@]}") action_restore bkp_file stdin dbname '$dir/stream-theirs.fdb' res_create verbose < '$out/theirs.gbk'")"
        ;;
    esac
}

# A first backup of each kind, untimed, so the restores have a file.
"${mgr[@]}" action_backup dbname "$db" bkp_file stdout >"$out/theirs.gbk"
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then order=(ours_b theirs_b ours_z server_b ours_r theirs_r); else order=(theirs_b ours_b server_b ours_z theirs_r ours_r); fi
    for key in "${order[@]}"; do run "$key"; done
    echo "run $i of $runs done" >&2
done

med() { printf '%s' "${times[$1]}" | median; }
ratio() { echo "$(med "$1") / $(med "$2")" | bc -l; }
printf '%-44s %10s\n' "work ($rows rows, median of $runs)" "seconds"
printf '%-44s %9.2fs\n' "server backup to its own disk" "$(med server_b)"
printf '%-44s %9.2fs\n' "fbsvcmgr backup bkp_file stdout" "$(med theirs_b)"
printf '%-44s %9.2fs  (%.3f x fbsvcmgr)\n' "ours: streamed backup" "$(med ours_b)" "$(ratio ours_b theirs_b)"
printf '%-44s %9.2fs  (%.3f x our plain)\n' "ours: streamed backup .zst" "$(med ours_z)" "$(ratio ours_z ours_b)"
printf '%-44s %9.2fs\n' "fbsvcmgr restore bkp_file stdin (verbose)" "$(med theirs_r)"
printf '%-44s %9.2fs  (%.3f x fbsvcmgr)\n' "ours: streamed restore (verbose)" "$(med ours_r)" "$(ratio ours_r theirs_r)"
plain=$(stat -c %s "$out/ours.gbk")
packed=$(stat -c %s "$out/ours.gbk.zst")
printf 'sizes: plain %d bytes, .zst %d bytes (%.3f of plain)\n' "$plain" "$packed" "$(echo "$packed / $plain" | bc -l)"

# What the reply buffer size does to our streamed backup, and our peak memory at each.
echo "reply buffer sizes (one run each):"
for size in 1024 4096 16384 32000 65535; do
    printf '  %6d: ' "$size"
    "$ours" backup "$db" "$out/buffer.gbk" "$size"
done
echo "peak memory, .zst backup and restore:"
"$ours" backup "$db" "$out/ours.gbk.zst"
rm -f "$dir/stream-ours.fdb"
"$ours" restore "$out/ours.gbk.zst" "$dir/stream-ours.fdb"
