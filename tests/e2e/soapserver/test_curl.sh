#!/usr/bin/env bash
# End-to-end: the HTTP answers of the SOAP front to curl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${DOVEL_BIN:-build/bin}
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/soap-testserver" --port 0 --seed "$here/../lib/sessions-seed.json" >"$work/out" 2>"$work/err" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "FAIL: server did not start"; cat "$work/err"; exit 1; }
url="http://127.0.0.1:$port/"
ns="http://vessa.invalid/soap/VessaServer"
failures=0

envelope() {  # envelope OPERATION MEMBERS
  printf '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema"><SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>' "$1" "$ns" "$2" "$1"
}

# request NAME EXPECTED-STATUS-LINE [curl arguments...]: checks the status line, that it is
# one line, and that a body, when there is one, passes xmllint.
request() {
  local name=$1 expected=$2
  shift 2
  curl -s -S --max-time 20 -H 'Expect:' -D "$work/head" -o "$work/body" "$@" "$url" || true
  local status
  status=$(head -n 1 "$work/head" | tr -d '\r')
  if [ "$status" != "$expected" ]; then
    echo "FAIL: $name: '$status' (wanted '$expected')"; failures=$((failures + 1)); return
  fi
  # The line after the status line is a header or the end of the head.
  if ! sed -n 2p "$work/head" | tr -d '\r' | grep -Eq '^$|^[A-Za-z-]+: '; then
    echo "FAIL: $name: status line spans lines"; failures=$((failures + 1)); return
  fi
  if [ -s "$work/body" ] && ! xmllint --noout "$work/body"; then
    echo "FAIL: $name: body is not well-formed"; failures=$((failures + 1)); return
  fi
  echo "ok: $name"
}

post() { printf '%s' "$1" >"$work/request"; }

request "GET" "HTTP/1.0 501 Not Implemented"

post '<note>not an envelope</note>'
request "body that is not an envelope" "HTTP/1.0 400 Bad Request" -H 'Content-Type: text/xml' --data-binary @"$work/request"

post "$(envelope NoSuchOperation '')"
request "unknown operation" "HTTP/1.0 501 Not Implemented" -H 'Content-Type: text/xml' --data-binary @"$work/request"

post "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><CheckClientContext xmlns=\"$ns\"><ClientID>x</ClientID></CheckClientContext></SOAP-ENV:Body></SOAP-ENV:Envelope>"
request "method without a prefixed namespace" "HTTP/1.0 500 Internal Server Error" -H 'Content-Type: text/xml' --data-binary @"$work/request"

post "$(envelope CreateClientContext '<Application xsi:type="xsd:string">curl-e2e</Application>')"
request "login" "HTTP/1.0 200 OK" -H 'Content-Type: text/xml; charset=utf-8' -u alice:alice-secret --data-binary @"$work/request"
grep -qi '^Content-Type: text/xml' "$work/head" || { echo "FAIL: login: not text/xml"; failures=$((failures + 1)); }
client=$(sed -n 's/.*<ClientID xsi:type="xsd:string">\([0-9a-f-]*\)<.*/\1/p' "$work/body")
[ ${#client} -eq 36 ] || { echo "FAIL: login: no ClientID in $(cat "$work/body")"; failures=$((failures + 1)); }

post "$(envelope CheckClientContext "<ClientID xsi:type=\"xsd:string\">$client</ClientID>")"
request "check" "HTTP/1.0 200 OK" -H 'Content-Type: text/xml' --data-binary @"$work/request"
grep -q '<QueuesHaveChanged xsi:type="xsd:boolean">0</QueuesHaveChanged>' "$work/body" \
  || { echo "FAIL: check: $(cat "$work/body")"; failures=$((failures + 1)); }

post "$(envelope CreateClientContext '<Application xsi:type="xsd:string">curl-e2e</Application>')"
request "bad password" "HTTP/1.0 200 OK" -H 'Content-Type: text/xml' -u alice:wrong --data-binary @"$work/request"
grep -q '<Error xsi:type="xsd:int">601</Error>' "$work/body" || { echo "FAIL: bad password: $(cat "$work/body")"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then echo "curl: $failures failures"; exit 1; fi
echo "curl: all passed"
