# Sourced by the bench scripts, from the project's root: the server running, the command-line
# program built, the administrator's credentials exported, and the shared helpers below.
bash scripts/firebird.sh
[ -x build/bin/quorvex-svc ] || bash scripts/build.sh build
# shellcheck disable=SC1091
. /etc/firebird/3.0/SYSDBA.password
export ISC_USER ISC_PASSWORD

# bench_database DIR ROWS: the path of a database of ROWS items in DIR, made on the first call and
# kept between runs.
bench_database() {
    local dir=$1 rows=$2
    mkdir -p "$dir"
    chmod 0777 "$dir"
    local db="$dir/bench-$rows.fdb"
    if [ ! -f "$db" ]; then
        echo "Creating $db with $rows rows..." >&2
        isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" <<SQL
CREATE DATABASE 'localhost:$db';
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), PRICE NUMERIC(12,2));
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= $rows) DO BEGIN
    INSERT INTO ITEMS VALUES (:I, 'item number ' || :I, :I * 0.25);
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
    fi
    printf '%s\n' "$db"
}

# timed COMMAND…: the seconds COMMAND took, its output dropped.
timed() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

# The median of the numbers on standard input, one per line.
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
