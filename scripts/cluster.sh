#!/usr/bin/env bash
# The back end as several processes behind a load balancer, all on loopback:
# HAProxy in front of two web-service processes and three game-server processes,
# on one PostgreSQL database and one Redis. No containers are needed.
#
#   bash scripts/cluster.sh up       # starts everything (builds what is missing)
#   bash scripts/cluster.sh status   # what runs, and what HAProxy thinks of it
#   bash scripts/cluster.sh down     # stops everything and removes its files
#   bash scripts/cluster.sh kill|start NAME   # one back-end process (game2, web1...)
#
# HAProxy passes each connection on with a PROXY protocol v2 header naming the
# client, which the processes believe from HAProxy's address alone; the game
# servers answer the link's set-up datagram, sent to HAProxy's address, there.
# The client and prizedraw-load talk to HAProxy only: the web service at
# https://FRONT:8443 and the game server at FRONT:7781, trusting the cluster's
# CA (printed by "up"). The demo account is seeded once, by the first process.
#
# Settings (environment):
#   PRIZEDRAW_CLUSTER_DIR      its files (default build/cluster)
#   PRIZEDRAW_CLUSTER_NET      the first three parts of its loopback addresses
#                              (default 127.0.29): HAProxy on .1, the web
#                              processes on .11 and .12, the game servers on
#                              .21 to .23
#   PRIZEDRAW_CLUSTER_BIN      the folder holding prizedraw-devserver (default
#                              build/release/devserver, built when missing)
#   PRIZEDRAW_CLUSTER_SERVER_ARGS  more arguments for every back-end process
#   PRIZEDRAW_CLUSTER_BALANCERS    HAProxy processes sharing the front address
#                              (default 1); each holds two descriptors per
#                              connection, so where the open-file limit is low
#                              (ulimit -Hn) a load of many players needs more
#
# PostgreSQL and Redis are throw-away servers on 127.0.0.1 and free ports, with
# passwords made for the run (scripts/test_services.sh), kept in the cluster's
# folder and gone with "down".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//'
  exit "${1:-2}"
}
(($# >= 1)) || usage
action=$1

dir=${PRIZEDRAW_CLUSTER_DIR:-$root/build/cluster}
[[ $dir == /* ]] || dir=$PWD/$dir
net=${PRIZEDRAW_CLUSTER_NET:-127.0.29}
[[ $net =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}$ ]] ||
  { echo "cluster: PRIZEDRAW_CLUSTER_NET must be 127.X.Y, got '$net'" >&2; exit 2; }
bin=${PRIZEDRAW_CLUSTER_BIN:-$root/build/release/devserver}
front=$net.1
web_port=8443
game_port=7781
operator_port=9781  # each process's /healthz, /readyz and /metrics, on its own address
balancers=()
for ((b = 1; b <= ${PRIZEDRAW_CLUSTER_BALANCERS:-1}; ++b)); do balancers+=("haproxy$b"); done
webs=(web1 web2)
games=(game1 game2 game3)
declare -A address=([web1]=$net.11 [web2]=$net.12 [game1]=$net.21 [game2]=$net.22 [game3]=$net.23)

die() {
  echo "cluster: $*" >&2
  exit 1
}

pid_of() { [[ -f $dir/$1.pid ]] && cat "$dir/$1.pid"; }
alive() {
  local pid
  pid=$(pid_of "$1") || return 1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null
}

# "scheme://user:password@rest" -> prints "scheme://user@rest" and sets $password.
split_password() {
  python3 - "$1" <<'PY'
import sys
uri = sys.argv[1]
scheme, rest = uri.split("://", 1)
userinfo, _, host = rest.rpartition("@")
user, _, password = userinfo.partition(":")
print(f"{scheme}://{user + '@' if user else ''}{host}")
print(password)
PY
}

# Says which address:port pairs are taken already (another cluster, a demo).
taken() {
  python3 - "$@" <<'PY'
import socket, sys
busy = []
for spec in sys.argv[1:]:
    host, port = spec.rsplit(":", 1)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((host, int(port)))
    except OSError:
        busy.append(spec)
    finally:
        s.close()
print(" ".join(busy))
PY
}

wait_ready() {  # NAME
  local name=$1
  for ((i = 0; i < 300; ++i)); do
    if grep -q "devserver: ready" "$dir/$name.log" 2>/dev/null; then return 0; fi
    alive "$name" || break
    sleep 0.1
  done
  tail -n 20 "$dir/$name.log" >&2 || true
  die "$name did not start (its log: $dir/$name.log)"
}

make_certificates() {
  local tls=$dir/tls names="DNS:localhost,IP:127.0.0.1,IP:$front"
  for name in "${webs[@]}" "${games[@]}"; do names+=",IP:${address[$name]}"; done
  mkdir -p "$tls"
  chmod 700 "$tls"
  (
    cd "$tls"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 825 \
      -subj "/CN=prizedraw cluster CA" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      >/dev/null 2>&1
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=prizedraw cluster" \
      -keyout server.key -out server.csr >/dev/null 2>&1
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
      -extfile ext.cnf -out server.pem >/dev/null 2>&1
    rm -f ca.key server.csr ext.cnf ca.srl
    chmod 644 ca.pem
  ) || die "openssl could not make the cluster's certificates"
}

start_server() {  # NAME [extra args...]
  local name=$1
  shift
  local data=$dir/$name
  mkdir -p "$data/tls"
  chmod 700 "$data" "$data/tls"
  # Every process serves the cluster's certificate, so that a client trusting
  # the cluster's CA is answered whichever process HAProxy picks.
  cp "$dir/tls/ca.pem" "$dir/tls/server.pem" "$data/tls/"
  install -m 600 "$dir/tls/server.key" "$data/tls/server.key"
  # shellcheck disable=SC2086
  PGPASSWORD=$pg_password PRIZEDRAW_REDIS_PASSWORD=$redis_password \
    setsid "$bin/prizedraw-devserver" --data "$data" \
    --web-address "${address[$name]}" --web-port "$web_port" --game-address "${address[$name]}" \
    --store "$pg_uri" --fanout "$redis_uri" --draw-key "$dir/draw-seed.key" --threads 2 \
    --trusted-proxies "$front" --game-balancer-datagrams "$front" \
    ${PRIZEDRAW_CLUSTER_SERVER_ARGS:-} "$@" >"$dir/$name.log" 2>&1 </dev/null &
  echo $! >"$dir/$name.pid"
}

write_haproxy_config() {  # NAME
  local name=$1 limit maxconn
  # Two descriptors a connection, and some room: as many as the limit allows.
  limit=$(ulimit -Hn)
  [[ $limit == unlimited ]] && limit=1048576
  maxconn=$(((limit - 500) / 2))
  ((maxconn <= 40000)) || maxconn=40000
  {
    cat <<EOF
# Written by scripts/cluster.sh. The web service passes through as TLS (each
# process serves the cluster's certificate); the game link is TCP. Several
# HAProxy processes may bind the same front address (SO_REUSEPORT).
global
    maxconn $maxconn
    stats socket $dir/$name.sock mode 600 level admin
    log stderr format short local0 notice

defaults
    mode tcp
    source $front
    log global
    option dontlognull
    retries 3
    option redispatch
    timeout connect 5s
    timeout client 1h
    timeout server 1h
    timeout tunnel 1h
    timeout client-fin 5s
    timeout server-fin 5s

frontend web
    bind $front:$web_port
    default_backend web_service

frontend game
    bind $front:$game_port
    default_backend game_servers

backend web_service
    balance roundrobin
    # Each process's readiness on its operator port: a draining or storeless
    # process gets no new connection.
    option httpchk GET /readyz
    http-check expect status 200
EOF
    for name in "${webs[@]}"; do
      echo "    server $name ${address[$name]}:$web_port send-proxy-v2 check port $operator_port inter 1s fall 2 rise 2"
    done
    cat <<EOF

backend game_servers
    balance leastconn
    option httpchk GET /readyz
    http-check expect status 200
EOF
    for name in "${games[@]}"; do
      echo "    server $name ${address[$name]}:$game_port send-proxy-v2 check port $operator_port inter 1s fall 2 rise 2"
    done
  } >"$dir/$name.cfg"
}

up() {
  if alive "${balancers[0]}"; then die "already up (bash scripts/cluster.sh down first); its files: $dir"; fi
  command -v haproxy >/dev/null || die "haproxy is not installed (bash scripts/bootstrap.sh cluster)"
  command -v openssl >/dev/null || die "openssl is not installed"
  if [[ ! -x $bin/prizedraw-devserver ]]; then
    if [[ -n ${PRIZEDRAW_CLUSTER_BIN:-} ]]; then die "no prizedraw-devserver in $bin"; fi
    echo "cluster: building (first run)"
    (cd "$root" && bash scripts/bootstrap.sh cluster && cmake --preset release &&
      cmake --build --preset release --target prizedraw_devserver_main)
  fi
  local wanted=("$front:$web_port" "$front:$game_port")
  for name in "${webs[@]}" "${games[@]}"; do
    wanted+=("${address[$name]}:$web_port" "${address[$name]}:$game_port" "${address[$name]}:$operator_port")
  done
  local busy
  busy=$(taken "${wanted[@]}")
  [[ -z $busy ]] || die "taken already: $busy (another cluster? choose PRIZEDRAW_CLUSTER_NET=127.0.30)"

  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 700 "$dir"
  bash "$root/scripts/test_services.sh" start "$dir/services" >"$dir/services.log" 2>&1 ||
    { cat "$dir/services.log" >&2; die "PostgreSQL or Redis did not start"; }
  local env_line
  while IFS= read -r env_line; do
    case $env_line in
      PRIZEDRAW_TEST_POSTGRES=*) mapfile -t pg < <(split_password "${env_line#*=}") ;;
      PRIZEDRAW_TEST_REDIS=*) mapfile -t rd < <(split_password "${env_line#*=}") ;;
    esac
  done <"$dir/services/services.env"
  pg_uri=${pg[0]} pg_password=${pg[1]} redis_uri=${rd[0]} redis_password=${rd[1]}
  (umask 077 && printf 'pg_uri=%q\npg_password=%q\nredis_uri=%q\nredis_password=%q\n' \
    "$pg_uri" "$pg_password" "$redis_uri" "$redis_password" >"$dir/stores.env")

  make_certificates
  # The first process makes the schema, the draw key and the demo accounts;
  # the others start once it is ready.
  start_server "${webs[0]}" --seed-demo
  wait_ready "${webs[0]}"
  for name in "${webs[@]:1}" "${games[@]}"; do start_server "$name"; done
  for name in "${webs[@]:1}" "${games[@]}"; do wait_ready "$name"; done

  ulimit -n "$(ulimit -Hn)"
  for name in "${balancers[@]}"; do
    write_haproxy_config "$name"
    haproxy -c -q -f "$dir/$name.cfg" || die "HAProxy refuses its configuration ($dir/$name.cfg)"
    setsid haproxy -f "$dir/$name.cfg" -p "$dir/$name.pid" -D >"$dir/$name.log" 2>&1 </dev/null ||
      { cat "$dir/$name.log" >&2; die "HAProxy did not start"; }
  done
  for ((i = 0; i < 100; ++i)); do
    [[ -z $(taken "$front:$web_port") ]] || break
    sleep 0.1
  done
  status
  cat <<EOF

The client, through HAProxy:
  build/release/src/app/prizedraw --web-url https://$front:$web_port --game-server $front \\
      --ca-file $dir/tls/ca.pem
Demo account: demo@prizedraw.test / prizedraw-demo. Stop it all: bash scripts/cluster.sh down
EOF
}

stop_pid() {  # NAME: SIGTERM, then SIGKILL after 10 s
  local name=$1 pid
  pid=$(pid_of "$name") || return 0
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; ++i)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/$name.pid"
}

down() {
  [[ -d $dir ]] || { echo "cluster: not up ($dir does not exist)"; return 0; }
  for name in "${balancers[@]}"; do stop_pid "$name"; done
  for name in "${webs[@]}" "${games[@]}"; do stop_pid "$name"; done
  if [[ -d $dir/services ]]; then bash "$root/scripts/test_services.sh" stop "$dir/services" || true; fi
  rm -rf "$dir"
  echo "cluster: down"
}

status() {
  [[ -d $dir ]] || { echo "cluster: not up"; return 3; }
  local all=0
  for name in "${balancers[@]}" "${webs[@]}" "${games[@]}"; do
    if alive "$name"; then
      printf '%-8s running (pid %s)%s\n' "$name" "$(pid_of "$name")" \
        "$([[ $name == haproxy* ]] && echo " on $front:$web_port and $front:$game_port" || echo " on ${address[$name]}")"
    else
      printf '%-8s stopped\n' "$name"
      all=1
    fi
  done
  for name in "${balancers[@]}"; do
    [[ -S $dir/$name.sock ]] || continue
    echo "$name's view:"
    python3 - "$dir/$name.sock" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(b"show stat\n")
data = b""
while chunk := s.recv(65536):
    data += chunk
for line in data.decode().splitlines():
    f = line.split(",")
    if len(f) > 17 and f[1] not in ("FRONTEND", "BACKEND", "svname"):
        print(f"  {f[0]}/{f[1]}: {f[17]}, {f[4]} connections now")
PY
  done
  return $all
}

# One back-end process: killed at once (as a crash would), or started again.
one() {  # kill|start NAME
  local what=$1 name=${2:-}
  [[ -n $name && -n ${address[$name]:-} ]] || die "$what needs a process: ${webs[*]} ${games[*]}"
  [[ -f $dir/stores.env ]] || die "not up"
  if [[ $what == kill ]]; then
    local pid
    pid=$(pid_of "$name") || die "$name is not running"
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$dir/$name.pid"
    echo "cluster: $name killed"
    return
  fi
  alive "$name" && die "$name is running already"
  # shellcheck disable=SC1091
  source "$dir/stores.env"
  start_server "$name"
  wait_ready "$name"
  echo "cluster: $name started"
}

case $action in
  up) up ;;
  down) down ;;
  status) status ;;
  kill | start) one "$action" "${2:-}" ;;
  -h | --help) usage 0 ;;
  *) usage ;;
esac
