#!/usr/bin/env bash
# The main job on a local default: installs what is missing, builds, starts the local Firebird
# server, creates a demo database and runs the program on it. With a display it opens the Backup
# utility's window; without one it says so and runs the command-line demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/setup.sh
bash scripts/build.sh build
bash scripts/firebird.sh

# shellcheck disable=SC1091
. /etc/firebird/3.0/SYSDBA.password
export ISC_USER ISC_PASSWORD

demo=${QUORVEX_DEMO_DIR:-/var/tmp/quorvex-demo}
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# The server (user firebird) writes the demo database and its restores here, and the folder is
# the product folder too: writable by this user and the server only, never by everyone.
$sudo_cmd mkdir -p "$demo"
$sudo_cmd chown "$(id -un):firebird" "$demo"
$sudo_cmd chmod 2770 "$demo"
db="$demo/quorvex.fdb"

if [ ! -f "$db" ]; then
    echo "== Creating the demo database $db"
    isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" <<SQL
CREATE DATABASE 'localhost:$db';
CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), CIDADE VARCHAR(40));
CREATE TABLE PEDIDOS (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE INTEGER REFERENCES CLIENTES,
    VALOR NUMERIC(12,2), DATA DATE);
COMMIT;
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= 5000) DO BEGIN
    INSERT INTO CLIENTES VALUES (:I, 'Cliente ' || :I, 'Cidade ' || MOD(:I, 37));
    INSERT INTO PEDIDOS VALUES (:I, :I, :I * 1.5, DATEADD(-MOD(:I, 365) DAY TO CURRENT_DATE));
    I = I + 1;
  END
END^
SET TERM ;^
COMMIT;
SQL
fi

# Settings of the window program: the alias beside the program, the location and the
# credentials in the demo folder, which is the program's current directory.
cat > build/bin/Aliases.ini <<INI
[Quorvex]
SERVER NAME=$db
INI
umask 077
cat > "$demo/Caminho.Ini" <<INI
[DATABASEESTOQUE]
CAMINHO=$db
USUARIO=$ISC_USER
SENHA=$ISC_PASSWORD
INI
umask 022

cli_demo() {
    svc="$top/build/bin/quorvex-svc"
    stamp=$(date +%Y_%m_%d_%H%M%S)
    backup="$demo/Quorvex_$stamp.gbk"
    restored="$demo/restaurado_$stamp.fdb"
    echo "== Backup of $db over TCP to $(hostname)"
    "$svc" --server "$(hostname)" --verbose backup "$db" "$backup"
    echo "== Restore into a new database $restored"
    "$svc" --verbose restore "$backup" "$restored"
    echo "== Validation of $restored"
    "$svc" --verbose validate --full "$restored"
    echo "== Sweep of $db"
    "$svc" --verbose sweep "$db"
    echo "== Done: backup $backup, restored database $restored"
}

if [ -x build/bin/quorvex-backup ] && [ -n "${DISPLAY:-}" ]; then
    echo "== Opening the Backup utility on $db"
    cd "$demo"
    # The product folder (proposed backup names, the tool script) is the demo folder too.
    export VARDENIX_DIR="$demo/"
    exec "$top/build/bin/quorvex-backup"
fi
if [ -x build/bin/quorvex-backup ]; then
    echo "No display is available (DISPLAY is not set): running the command-line demo instead."
fi
cli_demo
