#!/usr/bin/env bash
# curl + xmllint against dovel-testhost --site with the demo site: every queue's parameters
# (type, value type, value, possible values) as expected.json lists them, in well-formed XML.
# Usage: test_site_curl.sh PORT
set -euo pipefail
port=${1:?port}
here=$(cd "$(dirname "$0")" && pwd)
ns=http://vessa.invalid/soap/VessaServer
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

envelope() {  # envelope OPERATION MEMBERS-XML
  printf '<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsi="http://www.w3.org/1999/XMLSchema-instance" xmlns:xsd="http://www.w3.org/1999/XMLSchema"><SOAP-ENV:Body><m:%s xmlns:m="%s">%s</m:%s></SOAP-ENV:Body></SOAP-ENV:Envelope>' \
    "$1" "$ns" "$2" "$1"
}
post() {  # post OPERATION MEMBERS-XML [USER:PASSWORD] -> the answer in a file
  local auth=()
  if [ -n "${3:-}" ]; then auth=(-u "$3"); fi
  local out
  out=$(mktemp "$work/answer.XXXXXX")
  local status
  status=$(curl -sS --max-time 20 "${auth[@]}" -o "$out" -w '%{http_code}' \
    -H 'Content-Type: text/xml; charset=utf-8' -H "SOAPAction: \"$ns#$1\"" \
    --data-binary "$(envelope "$1" "$2")" "http://127.0.0.1:$port/")
  [ "$status" = 200 ] || fail "$1 answered HTTP $status: $(cat "$out")"
  xmllint --noout "$out" || fail "$1 answered no XML: $(cat "$out")"
  echo "$out"
}
xpath() {  # xpath FILE EXPRESSION
  xmllint --xpath "$2" "$1" 2>/dev/null || true
}
ln() { printf "*[local-name()='%s']" "$1"; }

answer=$(post CreateClientContext '<Application xsi:type="xsd:string">curl-e2e</Application>' anna:any)
client=$(xpath "$answer" "string(//$(ln ClientID))")
[ ${#client} -eq 36 ] || fail "no ClientID: $(cat "$answer")"

checked=0
declare -A answers  # queue -> its GetQueueParameters answer, asked once
while IFS=$'\x1f' read -r queue id type valuetype value possible; do
  if [ -z "${answers[$queue]:-}" ]; then
    answers[$queue]=$(post GetQueueParameters "<ClientID xsi:type=\"xsd:string\">$client</ClientID><QueueID xsi:type=\"xsd:string\">$queue</QueueID>")
  fi
  file=${answers[$queue]}
  [ -z "$(xpath "$file" "string(//$(ln Error))")" ] || fail "$queue: $(cat "$file")"
  p="//$(ln GroupParameters)/*[$(ln ParameterID)='$id']"
  [ "$(xpath "$file" "count($p)")" = 1 ] || fail "$queue $id: not exactly once"
  [ "$(xpath "$file" "string($p/$(ln ParameterType))")" = "$type" ] || fail "$queue $id type"
  [ "$(xpath "$file" "string($p/$(ln ParameterValueType))")" = "$valuetype" ] ||
    fail "$queue $id value type"
  if [ "$value" != "-" ]; then
    got=$(xpath "$file" "string($p/$(ln ParameterValue))")
    [ "$got" = "$value" ] || fail "$queue $id value '$got', wanted '$value'"
  fi
  items="$p/$(ln ParameterPossibleValues)/*"
  got=$(xpath "$file" "$items/text()" | paste -sd'|' -)
  # An empty item (a separator) has no text node: then item by item.
  if [ "$(xpath "$file" "count($items[not(text())])")" != 0 ]; then
    got=$(for ((i = 1; i <= $(xpath "$file" "count($items)"); i++)); do
            printf '%s\n' "$(xpath "$file" "string(($items)[$i])")"; done | paste -sd'|' -)
  fi
  [ "$got" = "$possible" ] || fail "$queue $id possible values '$got', wanted '$possible'"
  checked=$((checked + 1))
done < <(python3 -c '
import json, sys
for queue, table in json.load(open(sys.argv[1], encoding="utf-8")).items():
    for e in table:
        print("\x1f".join([queue, e["id"], e["type"], e["valueType"] or "",
                         "-" if e["value"] is None else e["value"], "|".join(e["possible"] or [])]))
' "$here/expected.json")
[ "$checked" -ge 40 ] || fail "only $checked parameters checked"
echo "curl: $checked parameters as expected"
