#!/usr/bin/env bash
# Starts the local Firebird server when it is not running, and waits until it answers.
# It is started with a clean environment: with an inherited one the server answered verbose
# service lines with "can't format message" instead of their text. Only a UTF-8 locale is given:
# the server turns every file name into its locale's character set, and in the bare C locale no
# name with an accent (Cópias/) can be opened at all.
set -euo pipefail

password_file=/etc/firebird/3.0/SYSDBA.password
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

answers() {
    # shellcheck disable=SC1090
    ( . "$password_file" && ISC_USER="$ISC_USER" ISC_PASSWORD="$ISC_PASSWORD" \
        fbsvcmgr localhost:service_mgr user "$ISC_USER" password "$ISC_PASSWORD" \
        info_server_version >/dev/null 2>&1 )
}

if answers; then
    exit 0
fi

$sudo_cmd env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /etc/init.d/firebird3.0 start
for _ in $(seq 1 60); do
    if answers; then
        exit 0
    fi
    sleep 0.5
done
echo "The Firebird server did not start." >&2
exit 1
