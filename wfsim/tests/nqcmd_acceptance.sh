#!/usr/bin/env bash
# The wfsim program with the demo site, driven from the shell with nqcmd.
set -euo pipefail
bin=${DOVEL_BIN:?}
src=${DOVEL_SOURCE_DIR:?}
if [ ! -x "$bin/nqcmd" ] || [ ! -x "$bin/wfsim" ]; then
  echo "nqcmd or wfsim not built"
  exit 77
fi
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Hang guard of a start, in looks 0.05 s apart; starts on another port when the picked one was
# taken by another process before wfsim bound it.
readonly START_LOOKS=600 PORT_ATTEMPTS=5
for attempt in $(seq 1 "$PORT_ATTEMPTS"); do
  port=$(python3 "$src/tests/e2e/lib/ports.py")
  "$bin/wfsim" --site "$src/site/demo" --locator-port "$port" --data "$work/data" \
    --domain 127.0.0.1 >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 "$START_LOOKS"); do
    grep -q '^wfsim: serving ' "$work/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '^wfsim: serving ' "$work/log" && break
  kill -0 "$pid" 2>/dev/null && break
  grep -q 'Address already in use' "$work/log" || break
  wait "$pid" 2>/dev/null || true
  pid=
done
export NQ_LOCATOR_PORT=$port NQ_SERVER=127.0.0.1
nq() { "$bin/nqcmd" --timeout 10000 "$@"; }
fail() { echo "FAIL: $*"; echo "--- wfsim log:"; cat "$work/log"; exit 1; }
expect() {  # expect TEXT COMMAND...: the output holds TEXT
  local want=$1; shift
  local out
  out=$("$@" 2>&1) || true
  case "$out" in *"$want"*) ;; *) fail "$* printed: $out (wanted $want)";; esac
}

for _ in $(seq 1 200); do
  nq --port "$port" Locator Locate SimControl u16:0 u8:2 >/dev/null 2>&1 && break
  sleep 0.05
done
for service in LogonServer CFS ServerLauncher EventBroker SimControl; do
  expect '"Port"=u16:' nq --port "$port" Locator Locate "$service" u16:0 u8:2
done

expect 'user:"anna"@"127.0.0.1"' nq LogonServer M=Logon P1=anna@127.0.0.1 P2=anna-demo \
  'P3=*' 'P4=*' 'P5=*' 'P6=*' 'P7=*' 'P8={Addr=u32:2130706433, Port=0}'
expect 'exception NQ_ENoSuchUser' nq LogonServer M=Logon P1=Anna@127.0.0.1 P2=anna-demo
expect 'exception NQ_EThreadIllegalUserOrPassword' nq LogonServer M=Logon P1=anna@127.0.0.1 P2=x
if grep -q 'anna-demo' "$work/log"; then fail "a password reached the log"; fi
expect 'list:[user:"anna"@"127.0.0.1"]' nq LogonServer GetNQAdmins
expect 'list:[user:"olaf"@"127.0.0.1"]' nq LogonServer GetGrantedUsers tm.tasks.trashhist

expect '"Port"=u16:5182' nq CFS '[]' Resources/Dovel/Server false
expect '"RequireAuthentication"=bool:true' nq CFS '[]' Resources/Dovel/Server false
expect '"Preflight"=tree:' nq CFS Retrieve Tasks/Instances
nq CFS SetAt Resources/Dovel/Server/SpoolFolder "url:file://$work/data/spool2" >/dev/null
expect "\"SpoolFolder\"=url:\"file://$work/data/spool2\"" nq CFS '[]' Resources/Dovel/Server false
expect 'str:"Lindenhof"' nq CFS ServerTreeName
expect 'url:"file://' nq CFS GetRootDirectory Presets
expect 'exception NQ_EException' nq CFS GetRootDirectory Nowhere

expect 'bool:true' nq ServerLauncher IgnoreServer DovelServer
expect '"IgnoredServers"=list:[str:"DovelServer"]' nq SimControl Dump

expect 'bool:true' nq SimControl StopService LogonServer
expect 'exception' nq LogonServer GetUsers
expect 'exception' nq --port "$port" Locator Locate LogonServer u16:0 u8:2
expect 'bool:true' nq SimControl StartService LogonServer
expect 'list:[user:"anna"@"127.0.0.1"' nq LogonServer GetUsers

kill -INT "$pid"
wait "$pid" || fail "wfsim did not stop cleanly"
pid=
echo "nqcmd acceptance: passed"
