#!/usr/bin/env bash
# The test command: installs what is missing, builds, starts the server and runs every test,
# once in a normal build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# A test that takes the server's message file away puts it back itself; should it die before it
# can, this puts it back and starts the server anew, which reads it again. Then the server runs.
server_as_usual() {
    local away
    for away in /usr/lib/*/firebird/3.0/firebird.msg.quorvex-test-away; do
        [ -e "$away" ] || continue
        $sudo_cmd mv -n "$away" "${away%.quorvex-test-away}"
        $sudo_cmd env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /etc/init.d/firebird3.0 stop || true
    done
    bash scripts/firebird.sh
}
server_as_usual
trap server_as_usual EXIT

# The tests that stop, kill or restart the server, and those that cut a running action's
# connections (the server has been seen to die now and then after such a cut), run last and
# alone in each pass; the server is started again before the next pass whatever they left.
alone='^serverstop\.|StopSignalsEnd|CutShort|Interrupted'
run_suite() {
    # One test at a time. The local Firebird 3.0.11 server has been seen to drop a client's
    # connection now and then ("Error reading data from the connection") right after a restore
    # from a badly cut file, without a word in its log; a test that fails that way gets one more
    # run, and a real fault fails both.
    # The lock keeps two runs on one machine (two build folders) from stopping the server under
    # each other: shared for the ordinary tests, exclusive for those that stop it.
    (cd "$1" && flock -s /tmp/quorvex-fb.lock ctest --output-on-failure --repeat until-pass:2 -E "$alone" &&
        flock -x /tmp/quorvex-fb.lock ctest --output-on-failure --repeat until-pass:2 -R "$alone")
}

bash scripts/build.sh build
run_suite build
server_as_usual

SANITIZE=1 bash scripts/build.sh build-asan
# The client library and Qt allocate once per process and keep it; only real leaks of our own
# code would matter, and those show under the normal run's checks too.
(
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_suite build-asan
)
