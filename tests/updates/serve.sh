# Sourced by the update tests: serve_updates WWW KEYS starts Debian's openssl
# s_server on a free port of 127.0.0.1, answering each request with the
# file of WWW at its path (a whole HTTP response), and sets server_pid and
# server_port. put_response FILE STATUS [CONTENT-TYPE] < BODY writes one.
serve_updates() {
  local www=$1 keys=$2 log=$2/s_server.out
  (cd "$www" && exec openssl s_server -accept 127.0.0.1:0 -cert "$keys/server.pem" \
    -key "$keys/server.key" -HTTP >"$log" 2>&1) &
  server_pid=$!
  local until=$((SECONDS + 20))
  until grep -q '^ACCEPT' "$log" 2>/dev/null; do
    ((SECONDS < until)) || return 1
    sleep 0.05
  done
  server_port=$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$log" | head -n 1)
}

put_response() {
  local file=$1 status=$2 type=${3:-application/json} body
  body=$(cat; printf x)
  body=${body%x}
  mkdir -p "$(dirname "$file")"
  printf 'HTTP/1.0 %s X\r\nContent-Type: %s\r\nContent-Length: %s\r\n\r\n%s' \
    "$status" "$type" "${#body}" "$body" >"$file"
}
