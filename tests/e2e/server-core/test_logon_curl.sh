#!/usr/bin/env bash
# curl against dovel-testhost --logon: a login holds one "Dovel" session at the LogonServer,
# a refused one none; every answer is well-formed XML. Usage: test_logon_curl.sh PORT
set -euo pipefail
port=${1:?port}
bin=${DOVEL_BIN:?}
ns=http://vessa.invalid/soap/VessaServer
fail() { echo "FAIL: $*"; exit 1; }

envelope() {  # envelope OPERATION MEMBERS-XML
  printf '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema"><SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>' \
    "$1" "$ns" "$2" "$1"
}
post() {  # post OPERATION MEMBERS-XML [USER:PASSWORD]
  local auth=()
  if [ -n "${3:-}" ]; then auth=(-u "$3"); fi
  local body
  body=$(curl -sS --max-time 20 "${auth[@]}" -H 'Content-Type: text/xml; charset=utf-8' \
    -H "SOAPAction: \"$ns#$1\"" --data-binary "$(envelope "$1" "$2")" "http://127.0.0.1:$port/")
  printf '%s' "$body" | xmllint --noout - || fail "$1 answered no XML: $body"
  printf '%s' "$body"
}
sessions() {
  "$bin/nqcmd" --timeout 10000 --json SimControl Dump |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["answer"]["Sessions"].get("Dovel", 0))'
}
wait_sessions() {  # wait_sessions N
  for _ in $(seq 1 400); do [ "$(sessions)" = "$1" ] && return 0; sleep 0.05; done
  fail "Dovel sessions $(sessions), wanted $1"
}

app='<Application xsi:type="xsd:string">curl-e2e</Application>'
answer=$(post CreateClientContext "$app" anna:anna-demo)
client=$(printf '%s' "$answer" | grep -o '<ClientID[^>]*>[0-9a-f-]*</ClientID>' | sed 's/<[^>]*>//g')
[ ${#client} -eq 36 ] || fail "no ClientID: $answer"
[ "$(sessions)" = 1 ] || fail "one login, $(sessions) sessions"

answer=$(post CreateClientContext "$app" anna:wrong-secret)
case "$answer" in *'>601</Error>'*) ;; *) fail "wrong password answered: $answer";; esac
answer=$(post CreateClientContext "$app" zoe:zoe-secret)
case "$answer" in *'>601</Error>'*) ;; *) fail "unknown user answered: $answer";; esac
[ "$(sessions)" = 1 ] || fail "refused logins left $(sessions) sessions"

post ReleaseClientContext "<ClientID xsi:type=\"xsd:string\">$client</ClientID>" >/dev/null
wait_sessions 0
echo "curl e2e: passed"
