#!/usr/bin/env bash
# live-stage.sh PROGRAM [ARGS...]: runs PROGRAM (the zero-config live test) beside a real mDNS
# daemon, all inside private namespaces: a network namespace holding only loopback (mDNS never
# leaves the machine), a mount namespace with its own message-bus socket, daemon run folder,
# service folder and hosts file, and a PID namespace whose end takes every process with it.
#
# Exit 77 (a skip, never a pass) when namespaces or the packages are missing.
set -euo pipefail

readonly SKIP=77
readonly HOST_NAME=dvtest
# Longest wait for the daemon to reach its running state.
readonly START_LIMIT_SECONDS=30

skip() {
  echo "live-stage: SKIP: $*"
  exit "$SKIP"
}

if [ "${1:-}" = "--inside" ]; then
  shift
  work=$1
  shift
  daemon_pid=""
  bus_pid=""
  finish() {
    [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null
    true
  }
  trap finish EXIT

  ip link set lo up
  ip link set lo multicast on
  links=$(ip -o link | awk -F': ' '{print $2}')
  echo "live-stage: interfaces in the namespace: $links"
  if [ "$links" != "lo" ]; then
    echo "live-stage: FAIL: the namespace holds more than loopback; no daemon started"
    exit 1
  fi

  mkdir -p "$work/run-dbus" "$work/run-avahi" "$work/services" /run/dbus /run/avahi-daemon
  mount --bind "$work/run-dbus" /run/dbus
  mount --bind "$work/run-avahi" /run/avahi-daemon
  if [ -d /etc/avahi/services ]; then mount --bind "$work/services" /etc/avahi/services; fi
  printf '127.0.0.1 localhost\n127.0.0.1 %s.local %s\n' "$HOST_NAME" "$HOST_NAME" >"$work/hosts"
  mount --bind "$work/hosts" /etc/hosts

  cat >"$work/bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOC
  cat >"$work/avahi.conf" <<EOC
[server]
host-name=$HOST_NAME
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=yes
[reflector]
enable-reflector=no
EOC
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
  avahi-daemon --no-chroot --no-drop-root --no-rlimits --no-proc-title -f "$work/avahi.conf" \
    >"$work/avahi.log" 2>&1 &
  daemon_pid=$!
  # A registration made before the daemon runs would never be published.
  state=""
  for _ in $(seq 1 $((START_LIMIT_SECONDS * 10))); do
    state=$(dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
      org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '/int32/ {print $2}') || true
    [ "$state" = 2 ] && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$state" != 2 ]; then
    echo "live-stage: FAIL: the daemon did not reach its running state"
    cat "$work/avahi.log" "$work/bus.log"
    exit 1
  fi
  echo "live-stage: daemon running on loopback as $HOST_NAME.local"
  status=0
  env -u KELNET_DNSSD_LIBRARY DOVEL_DNSSD_LIVE=1 AVAHI_COMPAT_NOWARN=1 "$@" || status=$?
  exit "$status"
fi

[ $# -ge 1 ] || { echo "usage: live-stage.sh PROGRAM [ARGS...]" >&2; exit 2; }
for tool in unshare ip mount dbus-daemon dbus-send avahi-daemon avahi-browse avahi-publish; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -e /usr/lib/x86_64-linux-gnu/libdns_sd.so.1 ] || ldconfig -p 2>/dev/null | grep -q libdns_sd.so.1 ||
  skip "libdns_sd.so.1 is not installed"

flags=(--net --mount --pid --fork --mount-proc --propagation private)
if [ "$(id -u)" != 0 ]; then flags+=(--map-root-user); fi
unshare "${flags[@]}" true 2>/dev/null || skip "private namespaces cannot be made here"

work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-live.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
status=0
unshare "${flags[@]}" bash "$0" --inside "$work" "$@" || status=$?

# The PID namespace ended with its first process: nothing of the stage may be left.
if pgrep -f -- "$work" >/dev/null 2>&1; then
  echo "live-stage: FAIL: processes of the stage are still running"
  pgrep -a -f -- "$work"
  status=1
fi
exit "$status"
