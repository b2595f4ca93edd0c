#!/usr/bin/env bash
# The service stand-in for tests and the demo: test certificates, their trust inside one Wine
# prefix, and starting and stopping the stand-in.
#
#   run_standin.sh certs WINE_STATE
#       Makes a test CA and a server certificate for localhost / 127.0.0.1 / ::1 in
#       WINE_STATE/service-certs (once per state folder).
#   run_standin.sh trust WINE_STATE IMPORTER_EXE
#       certs, then imports the CA into the LocalMachine Root store of WINE_STATE's prefix with the
#       Windows helper IMPORTER_EXE (once per prefix and CA). The machine's own CA store and the
#       program's certificate checks are never touched.
#   run_standin.sh start RUN_DIR WINE_STATE [--port N] [--script FILE] [--verify PRESETS]
#                        [--cert-state DIR]
#       Starts the stand-in in the background with WINE_STATE's certificates (made if missing;
#       --cert-state takes them from another folder, e.g. one whose CA is not trusted), records
#       requests into RUN_DIR/requests.jsonl and returns once it listens. Its pid is in
#       RUN_DIR/standin.pid, its output in RUN_DIR/standin.log, its port in RUN_DIR/ready.
#   run_standin.sh stop RUN_DIR
#       Stops the stand-in started with RUN_DIR.
#   run_standin.sh run RUN_DIR WINE_STATE [start options] -- COMMAND [ARGS...]
#       start, run COMMAND with KERBSTONE_STANDIN_RECORD / KERBSTONE_STANDIN_SCRIPT (and their
#       Windows forms *_WIN) set, stop, and return COMMAND's exit code. The script file is
#       RUN_DIR/script.json unless --script names another; it starts empty (the default replies).
#
# The port is --port, else KERBSTONE_SERVICE_PORT from the environment: the port the build sends
# to, which CTest gives every Wine test (the build's cache variable of that name is the one place it
# is set). Tests that bind it hold the CTest resource lock "service_port". When another stand-in
# (another build tree's) holds the port, start waits up to two minutes for it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wine_tools=$(cd "$here/../wine" && pwd)

usage() { sed -n '2,27p' "${BASH_SOURCE[0]}" >&2; exit 2; }

abs() { mkdir -p "$1" && (cd "$1" && pwd); }

# A Unix path as Wine's Z: drive shows it.
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

make_certs() {
  local state; state=$(abs "$1")
  local dir="$state/service-certs"
  mkdir -p "$dir"
  exec 8>"$dir/.lock"
  flock 8
  if [ ! -s "$dir/server.pem" ] || [ ! -s "$dir/ca.der" ]; then
    local tmp; tmp=$(mktemp -d "$dir/tmp.XXXXXX")
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -subj "/CN=Kerbstone Test CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$tmp/server.key" -out "$tmp/server.csr" \
      -subj "/CN=localhost" >/dev/null 2>&1
    printf '%s\n' "basicConstraints=CA:FALSE" \
      "keyUsage=critical,digitalSignature,keyEncipherment" \
      "extendedKeyUsage=serverAuth" \
      "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > "$tmp/server.ext"
    openssl x509 -req -sha256 -days 825 -in "$tmp/server.csr" -CA "$tmp/ca.pem" \
      -CAkey "$tmp/ca.key" -CAcreateserial -extfile "$tmp/server.ext" \
      -out "$tmp/server.crt" >/dev/null 2>&1
    cat "$tmp/server.crt" "$tmp/ca.pem" > "$tmp/server.pem"
    openssl x509 -in "$tmp/ca.pem" -outform der -out "$tmp/ca.der"
    mv "$tmp/ca.pem" "$tmp/ca.der" "$tmp/server.key" "$dir/"
    mv "$tmp/server.pem" "$dir/server.pem"
    rm -rf "$tmp"
  fi
  flock -u 8
  exec 8>&-
}

trust() {
  local state; state=$(abs "$1")
  local importer=$2
  make_certs "$state"
  local dir="$state/service-certs"
  local fingerprint; fingerprint=$(sha256sum "$dir/ca.der" | cut -c1-16)
  local marker="$state/prefix/.kerbstone-ca-$fingerprint"
  exec 8>"$dir/.trust-lock"
  flock 8
  if [ ! -f "$marker" ]; then
    "$wine_tools/wine-run.sh" --state "$state" -- "$importer" "$(winpath "$dir/ca.der")" \
      8>&- </dev/null
    touch "$marker"
  fi
  flock -u 8
  exec 8>&-
}

start() {
  local run; run=$(abs "$1")
  local state; state=$(abs "$2")
  shift 2
  local port=${KERBSTONE_SERVICE_PORT:-} script="" verify="" cert_state=$state
  while [ $# -gt 0 ]; do
    case "$1" in
      --port) port=$2; shift 2 ;;
      --script) script=$2; shift 2 ;;
      --verify) verify=$2; shift 2 ;;
      --cert-state) cert_state=$(abs "$2"); shift 2 ;;
      *) echo "run_standin: unknown option $1" >&2; exit 2 ;;
    esac
  done
  if [ -z "$port" ]; then
    echo "run_standin: no port: give --port N or KERBSTONE_SERVICE_PORT (the port the build sends to)" >&2
    exit 2
  fi
  make_certs "$cert_state"
  local dir="$cert_state/service-certs"
  stop "$run" 2>/dev/null || true
  rm -f "$run/ready"
  : > "$run/requests.jsonl"
  local args=(--cert "$dir/server.pem" --key "$dir/server.key" --port "$port"
              --record "$run/requests.jsonl" --ready-file "$run/ready")
  [ -n "$script" ] && args+=(--script "$script")
  [ -n "$verify" ] && args+=(--verify "$verify")
  setsid python3 "$here/service_standin.py" "${args[@]}" </dev/null >"$run/standin.log" 2>&1 \
    8>&- 9>&- &
  echo $! > "$run/standin.pid"
  # Up to 130 s: the stand-in waits up to 120 s for a port another build's stand-in holds.
  for _ in $(seq 1 2600); do
    [ -s "$run/ready" ] && return 0
    if ! kill -0 "$(cat "$run/standin.pid")" 2>/dev/null; then
      echo "run_standin: the stand-in did not start:" >&2
      cat "$run/standin.log" >&2
      return 1
    fi
    sleep 0.05
  done
  echo "run_standin: the stand-in did not report ready" >&2
  return 1
}

stop() {
  local run=$1
  [ -f "$run/standin.pid" ] || return 0
  local pid; pid=$(cat "$run/standin.pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$run/standin.pid" "$run/ready"
}

run_with() {
  local run; run=$(abs "$1")
  local state=$2
  shift 2
  local opts=() script="$run/script.json"
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    [ "$1" = "--script" ] && script=$2
    opts+=("$1")
    shift
  done
  [ "${1:-}" = "--" ] || usage
  shift
  case " ${opts[*]-} " in
    *" --script "*) ;;
    *) : > "$script"; opts+=(--script "$script") ;;
  esac
  start "$run" "$state" ${opts[@]+"${opts[@]}"}
  trap "stop '$run'" EXIT
  export KERBSTONE_STANDIN_RECORD="$run/requests.jsonl"
  export KERBSTONE_STANDIN_SCRIPT="$script"
  export KERBSTONE_STANDIN_RECORD_WIN; KERBSTONE_STANDIN_RECORD_WIN=$(winpath "$run/requests.jsonl")
  export KERBSTONE_STANDIN_SCRIPT_WIN; KERBSTONE_STANDIN_SCRIPT_WIN=$(winpath "$script")
  local status=0
  "$@" || status=$?
  return $status
}

cmd=${1:-}
[ -n "$cmd" ] || usage
shift
case "$cmd" in
  certs) [ $# -eq 1 ] || usage; make_certs "$1" ;;
  trust) [ $# -eq 2 ] || usage; trust "$1" "$2" ;;
  start) [ $# -ge 2 ] || usage; start "$@" ;;
  stop) [ $# -eq 1 ] || usage; stop "$1" ;;
  run) [ $# -ge 3 ] || usage; run_with "$@" ;;
  *) usage ;;
esac
