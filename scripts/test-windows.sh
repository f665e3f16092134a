#!/usr/bin/env bash
# Tests the Windows build (scripts/build-windows.sh) under Wine:
#
# 1. the unit tests of the portable code and of the Windows platform layer,
#    cross-built, run as Windows programs;
# 2. sqv64.exe as a real service: copied into C:\sqv64\ of a fresh Wine
#    prefix, registered with "/INSTALL /SILENT", started with
#    "net start SQuv64", served to the black-box protocol tests over
#    127.0.0.1 and ::1, paused and continued, stopped with "net stop SQuv64",
#    its log.txt checked, started once more with its port taken by another
#    program (the start fails, the service stays stopped), and removed with
#    "/UNINSTALL /SILENT"; while it runs, it collects weather reports from a
#    local http:// mirror (nginx) through WinHTTP;
# 3. the start with each kind of "ImagePath" value: plain and expandable
#    strings (the service runs), an unexpanded variable and quotes (the start
#    is refused), a number and no value (refused, logged in c:\).
#
# Installs Wine when it is missing. The prefix lives in
# build-windows/wine-prefix and is made anew on every run; the Wine server
# is kept alive for the run and ended at its end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
linux_build=$root/build
log=$build/test-windows.log
python=/usr/bin/python3

step() { printf -- '-- %s\n' "$*"; }
fail() {
  echo "test-windows: FAILED: $*" >&2
  echo "test-windows: details in $log" >&2
  exit 1
}

[ -f "$build/sqv64.exe" ] || fail "no $build/sqv64.exe: run scripts/build-windows.sh first"

# --- Wine ------------------------------------------------------------------
packages=(wine wine64 nginx)
"$root/scripts/install-deps.sh" "${packages[@]}" || fail "cannot install ${packages[*]}"

export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono and no Gecko: nothing may ask for a download or open a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's programs and the Wine server must not hold this script's output
# open: everything they print goes to the log.
: >"$log"
quietly() { "$@" >>"$log" 2>&1 </dev/null; }
# The count of the last "[  PASSED  ] N tests." line of the log.
passed_count() {
  grep -a -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -n 1 | sed -E 's/^[^0-9]*([0-9]+) (tests?).*/\1 \2/'
}

wine_started=0
end_wine() {
  if [ "$wine_started" -eq 1 ]; then
    wineserver -k >/dev/null 2>&1 </dev/null || true
    wineserver -w >/dev/null 2>&1 </dev/null || true
  fi
}
trap end_wine EXIT

started_at=$SECONDS
step "fresh Wine prefix"
end_wine
rm -rf "$WINEPREFIX"
wine_started=1
quietly wineboot -i || fail "wineboot could not create $WINEPREFIX"
# The first Wine server of a new prefix runs its services in a set-up mode
# (the service manager does not even notice existing services); a second
# one runs as usual, and stays alive for the whole test.
quietly wineserver -w || true
quietly wineserver -p || fail "wineserver -p"

# --- unit tests ------------------------------------------------------------
# Cases that cannot pass under Wine, with the reason:
# - DataFileCommandsTest.AClientThatResetsDuringASaveLeavesTheOldFile: a
#   socket closed with a zero linger time inside a Wine process does not
#   reach the server as a reset.
# - the fetches that must end in a reset (a read error after the first bytes,
#   a client that takes nothing): for the same reason, the client does not
#   reliably see the server's reset.
declare -A excluded=(
  [protocol_tests]="DataFileCommandsTest.AClientThatResetsDuringASaveLeavesTheOldFile:*FetchPaths.AReadErrorAfterTheFirstBytesResetsTheConnection*:*FetchPaths.AClientThatTakesNothingIsCutAfterTheIdleTimeWithAReset*:DataFileCommandsTest.AFetchWhoseReadFailsEndsWithAResetOnceBytesWentOut"
)
unit_tests=(platform_tests text_tests storage_tests service_tests protocol_tests
  catalogue_tests catalogue_concurrency_tests metar_tests metar_network_tests)
for test in "${unit_tests[@]}"; do
  exe=$build/$test.exe
  [ -f "$exe" ] || fail "no $exe"
  filter=""
  [ -n "${excluded[$test]:-}" ] && filter="--gtest_filter=-${excluded[$test]}"
  begin=$SECONDS
  echo "== $test" >>"$log"
  if ! wine "$exe" --gtest_brief=1 $filter >>"$log" 2>&1 </dev/null; then
    fail "$test under Wine"
  fi
  step "$test.exe under Wine: $(passed_count) passed ($((SECONDS - begin)) s)"
done

# --- the service -----------------------------------------------------------
service_key='HKLM\SYSTEM\CurrentControlSet\Services\SQuv64'
folder=$WINEPREFIX/drive_c/sqv64
drive_c=$WINEPREFIX/drive_c
exe_windows='C:\sqv64\sqv64.exe'

# A port that nothing listens on, on either loopback address; 8010 is
# avoided, other tests of this machine use it.
port=$($python - <<'EOF'
import random, socket
for _ in range(100):
    port = random.randint(20000, 45000)
    try:
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with socket.socket(family) as probe:
                probe.bind((host, port))
    except OSError:
        continue
    print(port)
    break
EOF
)
[ -n "$port" ] || fail "no free port"

# The reply to "GetOK" on `host`, empty when nothing answers.
get_ok() {
  $python - "$1" "$port" <<'EOF'
import socket, sys
host, port = sys.argv[1], int(sys.argv[2])
try:
    with socket.create_connection((host, port), timeout=5) as connection:
        connection.sendall(b"test-windows\tGetOK\n")
        reply = b""
        while chunk := connection.recv(4096):
            reply += chunk
        sys.stdout.write(reply.decode("latin-1"))
except OSError:
    pass
EOF
}
answers_everywhere() { [ "$(get_ok 127.0.0.1)" = "OK" ] && [ "$(get_ok ::1)" = "OK" ]; }
wait_until_answering() {
  for _ in $(seq 150); do
    answers_everywhere && return 0
    sleep 0.2
  done
  return 1
}
service_state() { wine "$build/sqv64_service_control.exe" query SQuv64 2>>"$log" </dev/null | tr -d '\r'; }
service_process_running() { pgrep -f '^C:\\sqv64\\sqv64\.exe' >/dev/null; }
wait_until_ended() {
  for _ in $(seq 100); do
    service_process_running || return 0
    sleep 0.1
  done
  return 1
}
lines_of() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
# Line `number` (counted from 1; "$" for the last) of a log, without CR LF.
log_line() { sed -n "${2}p" "$1" | tr -d '\r'; }
expect_log_line() {
  local file=$1 number=$2 ending=$3 line
  line=$(log_line "$file" "$number")
  [[ "$line" == *"$ending" ]] || fail "line $number of $file is '$line', not one ending with '$ending'"
  # A date field of 10 characters, a space, then the time.
  [ "${line:10:1}" = " " ] || fail "line '$line' of $file has no date field of 10 characters"
  local time=${line:11}
  time=${time%"$ending"}
  [ ${#time} -ge 8 ] || fail "line '$line' of $file has a time field shorter than 8 characters"
}
set_image_path() {
  quietly wine reg add "$service_key" /v ImagePath /t "$1" /d "$2" /f ||
    fail "cannot set ImagePath to $1 $2"
}
start_service() { quietly wine net start SQuv64 || fail "net start SQuv64 ($1)"; }
stop_service() {
  quietly wine net stop SQuv64 || fail "net stop SQuv64 ($1)"
  wait_until_ended || fail "the service process is still there after net stop ($1)"
}

mkdir -p "$folder"
cp "$build/sqv64.exe" "$folder/"
printf '%s\r\n' "$port" >"$folder/port.txt"

step "install: $exe_windows /INSTALL /SILENT"
output=$(wine "$exe_windows" /INSTALL /SILENT 2>>"$log" </dev/null) || fail "/INSTALL: $output"
[ -z "$output" ] || fail "/INSTALL /SILENT printed '$output'"
quietly wine reg query "$service_key" /v ImagePath || fail "no ImagePath after /INSTALL"

step "net start SQuv64; GetOK on 127.0.0.1 and ::1 port $port"
begin=$SECONDS
start_service "as installed"
wait_until_answering || fail "the service does not answer GetOK on port $port"
[ "$(service_state)" = "RUNNING" ] || fail "the service is not reported running"
step "running and answering after $((SECONDS - begin)) s"

blackbox=$linux_build/tests/protocol_blackbox_tests
if [ ! -f "$linux_build/build.ninja" ]; then
  quietly cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ||
    fail "cannot configure $linux_build"
fi
quietly cmake --build "$linux_build" -j 2 --target protocol_blackbox_tests ||
  fail "cannot build the black-box protocol tests"
step "black-box protocol tests against the service"
begin=$SECONDS
echo "== protocol_blackbox_tests" >>"$log"
SQV64_TEST_HOST=127.0.0.1 SQV64_TEST_PORT=$port SQV64_TEST_FOLDER=$folder \
  SQV64_TEST_SERVER_FOLDER='C:\sqv64\' \
  "$blackbox" --gtest_brief=1 >>"$log" 2>&1 </dev/null || fail "black-box protocol tests"
step "black-box: $(passed_count) passed ($((SECONDS - begin)) s)"

# Weather over HTTP through WinHTTP: a local mirror (nginx in the
# foreground, temporary configuration, 127.0.0.1 only) serving a station
# tree; the service is pointed at it with "SetMIni" and collects the
# reports of the airports added with "SetArpt".
step "weather from a local http:// mirror through WinHTTP"
begin=$SECONDS
mirror=$build/weather-mirror
rm -rf "$mirror"
mkdir -p "$mirror/tree/Metar/stations" "$mirror/temporary"
printf '2020/09/14 08:00\nUUEE 140800Z 18003MPS CAVOK 15/08 Q1015 NOSIG\n' \
  >"$mirror/tree/Metar/stations/UUEE.TXT"
printf '2020/09/14 08:00\nUUDD 140800Z 00000MPS 9999 SCT030 14/09 Q1016\n' \
  >"$mirror/tree/Metar/stations/UUDD.TXT"
mirror_port=$($python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$mirror/nginx.conf" <<NGINX
daemon off;
master_process off;
worker_processes 1;
pid $mirror/nginx.pid;
error_log $mirror/error.log;
events { worker_connections 64; }
http {
  log_format requests '\$request_method \$request_uri \$status';
  access_log $mirror/access.log requests;
  client_body_temp_path $mirror/temporary;
  proxy_temp_path $mirror/temporary;
  fastcgi_temp_path $mirror/temporary;
  uwsgi_temp_path $mirror/temporary;
  scgi_temp_path $mirror/temporary;
  server {
    listen 127.0.0.1:$mirror_port;
    root $mirror/tree;
  }
}
NGINX
/usr/sbin/nginx -p "$mirror/" -c "$mirror/nginx.conf" -e "$mirror/error.log" \
  >>"$log" 2>&1 </dev/null &
mirror_pid=$!
end_mirror() {
  if [ -n "${mirror_pid:-}" ]; then
    kill "$mirror_pid" 2>/dev/null || true
    wait "$mirror_pid" 2>/dev/null || true
    mirror_pid=""
  fi
}
trap 'end_mirror; end_wine' EXIT
# One command with a payload, the reply on standard output.
send_command() {
  $python - "$port" "$1" "${2:-}" <<'PYTHON'
import socket, sys
port, command, payload = int(sys.argv[1]), sys.argv[2], sys.argv[3]
with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
    connection.sendall(b"test-windows\t" + command.encode() + b"\n" + payload.encode("latin-1"))
    connection.shutdown(socket.SHUT_WR)
    reply = b""
    while chunk := connection.recv(4096):
        reply += chunk
    sys.stdout.write(reply.decode("latin-1"))
PYTHON
}
# Whether metar\<code>.txt holds the mirror's report of that station, with
# CR LF line ends.
filed() {
  local expected
  expected=$(sed 's/$/\r/' "$mirror/tree/Metar/stations/${1^^}.TXT")
  [ "$(cat "$folder/metar/$1.txt" 2>/dev/null)" = "$expected" ]
}
settings=$(printf 'Proxy.Type=fpcmNone\r\nDwnld.Type=0\r\nWeather.URL=http://127.0.0.1:%s/Metar\r\n' \
  "$mirror_port")
send_command SetMIni "$settings" >/dev/null
send_command SetArpt UUEEUUDD >/dev/null
collected=0
for _ in $(seq 200); do
  if filed uuee && filed uudd; then
    collected=1
    break
  fi
  sleep 0.2
done
[ "$collected" -eq 1 ] ||
  fail "the mirror's reports were not filed within 40 s; the mirror saw: $(cat "$mirror/access.log" 2>/dev/null)"
grep -q "GET /Metar/stations/UUEE.TXT 200" "$mirror/access.log" ||
  fail "the mirror saw no request for UUEE.TXT"
# Back to FTP, and no airports left behind.
send_command SetMIni "$(printf 'Proxy.Type=fpcmNone\r\nDwnld.Type=0\r\n')" >/dev/null
send_command DelArpt UUEEUUDD >/dev/null
end_mirror
step "both airports filed from the mirror ($((SECONDS - begin)) s)"

step "pause and continue change only the reported status"
[ "$(wine "$build/sqv64_service_control.exe" pause SQuv64 2>>"$log" </dev/null | tr -d '\r')" = \
  "PAUSED" ] || fail "the service is not reported paused"
answers_everywhere || fail "a paused service does not answer"
[ "$(wine "$build/sqv64_service_control.exe" continue SQuv64 2>>"$log" </dev/null | tr -d '\r')" = \
  "RUNNING" ] || fail "the service is not reported running again"

step "net stop SQuv64; START and STOP in log.txt"
stop_service "as installed"
[ "$(service_state)" = "STOPPED" ] || fail "the service is not reported stopped"
[ -z "$(get_ok 127.0.0.1)" ] || fail "a stopped service answers"
expect_log_line "$folder/log.txt" 1 ' START (C:\sqv64\)'
expect_log_line "$folder/log.txt" '$' ' STOP'

# --- a port already taken --------------------------------------------------
# Another program holds the port on every address: the start fails with
# "Service failed on start" after the START line, the process ends and the
# service stays stopped.
step "port $port already taken: the start fails and the service stays stopped"
ready=$build/port-holder.ready
rm -f "$ready"
$python - "$port" "$ready" >>"$log" 2>&1 <<'EOF' &
import socket, sys, time
port, ready = int(sys.argv[1]), sys.argv[2]
holders = []
for family, host in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
    holder = socket.socket(family)
    # The service's connections of a moment ago may still linger.
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    holder.bind((host, port))
    holder.listen(1)
    holders.append(holder)
open(ready, "w").close()
time.sleep(120)
EOF
holder=$!
end_holder() { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
for _ in $(seq 100); do
  [ -f "$ready" ] && break
  sleep 0.1
done
[ -f "$ready" ] || { end_holder; fail "cannot hold port $port"; }
lines=$(lines_of "$folder/log.txt")
# Wine's net start reports success once the service process runs, also for
# a start that the service then refuses (as with the refused ImagePath
# values below): the outcome shows in the service's state.
quietly wine net start SQuv64 || true
wait_until_ended || { end_holder; fail "the service process goes on with its port taken"; }
state=$(service_state)
end_holder
[ "$state" = "STOPPED" ] || fail "the service is reported $state with its port taken"
[ -z "$(get_ok 127.0.0.1)" ] || fail "a service that could not listen answers"
[ "$(lines_of "$folder/log.txt")" -eq $((lines + 1)) ] ||
  fail "not exactly one START line for a start on a taken port"
expect_log_line "$folder/log.txt" '$' ' START (C:\sqv64\)'

# --- the ImagePath value ---------------------------------------------------
# The service manager keeps the configuration it read; only the service
# itself reads the changed value, when it starts.
runs_with() {
  local type=$1 value=$2 lines
  step "ImagePath $type $value: the service runs in C:\\sqv64\\"
  set_image_path "$type" "$value"
  lines=$(lines_of "$folder/log.txt")
  start_service "$type $value"
  wait_until_answering || fail "no GetOK with ImagePath $type $value"
  stop_service "$type $value"
  [ "$(lines_of "$folder/log.txt")" -eq $((lines + 2)) ] ||
    fail "not one START and one STOP line with ImagePath $type $value"
  expect_log_line "$folder/log.txt" $((lines + 1)) ' START (C:\sqv64\)'
  expect_log_line "$folder/log.txt" $((lines + 2)) ' STOP'
}
# A refused start: reported stopped at once, never answering, nothing logged
# in the service's folder; a start that finds no usable value at all logs
# its START line in c:\.
refused_with() {
  local type=$1 value=$2 lines root_lines
  step "ImagePath ${type:-missing} $value: the start is refused"
  if [ -n "$type" ]; then
    set_image_path "$type" "$value"
  else
    quietly wine reg delete "$service_key" /v ImagePath /f || fail "cannot delete ImagePath"
  fi
  lines=$(lines_of "$folder/log.txt")
  root_lines=$(lines_of "$drive_c/log.txt")
  start_service "${type:-missing} $value"
  wait_until_ended || fail "the service process goes on with ImagePath ${type:-missing} $value"
  [ "$(service_state)" = "STOPPED" ] || fail "not reported stopped with ImagePath ${type:-missing}"
  [ -z "$(get_ok 127.0.0.1)" ] || fail "a refused service answers"
  [ "$(lines_of "$folder/log.txt")" -eq "$lines" ] ||
    fail "a refused start logged in C:\\sqv64\\ with ImagePath ${type:-missing} $value"
  if [ "$type" = "REG_DWORD" ] || [ -z "$type" ]; then
    [ "$(lines_of "$drive_c/log.txt")" -eq $((root_lines + 1)) ] ||
      fail "no START line in c:\\log.txt with ImagePath ${type:-missing}"
    expect_log_line "$drive_c/log.txt" '$' ' START (c:\)'
  fi
}
runs_with REG_SZ 'C:\sqv64\sqv64.exe'
runs_with REG_EXPAND_SZ 'C:\sqv64\sqv64.exe'
refused_with REG_EXPAND_SZ '%SystemDrive%\sqv64\sqv64.exe'
refused_with REG_SZ '"C:\sqv64\sqv64.exe"'
refused_with REG_DWORD 8010
refused_with "" ""

# --- removal ---------------------------------------------------------------
step "uninstall: $exe_windows /UNINSTALL /SILENT"
output=$(wine "$exe_windows" /UNINSTALL /SILENT 2>>"$log" </dev/null) || fail "/UNINSTALL: $output"
[ -z "$output" ] || fail "/UNINSTALL /SILENT printed '$output'"
if quietly wine reg query "$service_key"; then
  fail "the service key is still there after /UNINSTALL"
fi
output=$(wine "$exe_windows" /UNINSTALL /SILENT 2>>"$log" </dev/null) &&
  fail "a second /UNINSTALL succeeded"
[[ "$output" == 'Service "Server Quvara64" failed to uninstall with error: "'*'"'* ]] ||
  fail "a second /UNINSTALL printed '$output'"

step "Windows tests passed in $((SECONDS - started_at)) s"
