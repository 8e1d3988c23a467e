#!/usr/bin/env bash
# Throwaway PostgreSQL and Redis servers for the store and fan-out tests.
#
#   scripts/test_services.sh start STATE_DIR   # starts both, writes STATE_DIR/services.env
#   scripts/test_services.sh stop STATE_DIR    # stops both and removes their files
#
# Each server runs from a fresh temporary folder, listens on 127.0.0.1 only, on a
# free port, and asks for a password made for this run (services.env, mode 0600,
# holds the two URIs the tests read). PostgreSQL refuses to run as root: when this
# script runs as root, the cluster is made and run by the unprivileged user
# "nobody" (PRIZEDRAW_TEST_SERVICE_USER to choose another), without flushes to
# disk unless PRIZEDRAW_SERVICES_DURABLE is set (the load benchmark). ctest runs "start"
# before the tests that need the servers and "stop" after them; a failure to start
# either server fails those tests with the reason, never skips them.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
}
(($# == 2)) || usage
action=$1
state=$2
address=127.0.0.1

pg_bin() {
  local found
  for found in /usr/lib/postgresql/*/bin; do
    if [[ -x $found/initdb && -x $found/pg_ctl ]]; then
      echo "$found"
      return
    fi
  done
  if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
    dirname "$(command -v initdb)"
    return
  fi
  echo "test_services: PostgreSQL's initdb and pg_ctl are not installed (scripts/bootstrap.sh installs postgresql)" >&2
  return 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("'"$address"'", 0)); print(s.getsockname()[1])'
}

random_password() {
  python3 -c 'import secrets; print(secrets.token_hex(24))'
}

stop_services() {
  [[ -d $state ]] || return 0
  if [[ -f $state/state ]]; then
    # shellcheck disable=SC1091
    source "$state/state"
    if [[ -n ${PG_DATA:-} && -d ${PG_DATA:-} ]]; then
      as_service_user "$PG_BIN/pg_ctl" -D "$PG_DATA" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
    fi
    if [[ -n ${REDIS_PID:-} ]] && kill -0 "$REDIS_PID" 2>/dev/null; then
      # Nothing in it is kept, and a polite stop takes Redis two seconds.
      kill -KILL "$REDIS_PID" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$REDIS_PID" 2>/dev/null || break
        sleep 0.1
      done
    fi
    if [[ -n ${WORK:-} && -d ${WORK:-} ]]; then rm -rf "$WORK"; fi
  fi
  rm -f "$state/state" "$state/services.env"
}

service_user=""
if [[ $(id -u) -eq 0 ]]; then service_user=${PRIZEDRAW_TEST_SERVICE_USER:-nobody}; fi
as_service_user() {
  if [[ -n $service_user ]]; then
    runuser -u "$service_user" -- "$@"
  else
    "$@"
  fi
}

start_services() {
  mkdir -p "$state"
  stop_services  # what an interrupted run left behind
  local bin work pg_port redis_port pg_password redis_password
  bin=$(pg_bin)
  command -v redis-server >/dev/null || {
    echo "test_services: redis-server is not installed (scripts/bootstrap.sh installs it)" >&2
    return 1
  }
  work=$(mktemp -d "${TMPDIR:-/tmp}/prizedraw-services.XXXXXX")
  chmod 700 "$work"
  if [[ -n $service_user ]]; then chown "$service_user" "$work"; fi
  {
    echo "WORK=$work"
    echo "PG_BIN=$bin"
    echo "PG_DATA=$work/pg"
  } >"$state/state"

  pg_password=$(random_password)
  redis_password=$(random_password)
  (umask 077 && echo "$pg_password" >"$work/pwfile")
  if [[ -n $service_user ]]; then chown "$service_user" "$work/pwfile"; fi
  if ! as_service_user "$bin/initdb" -D "$work/pg" -U prizedraw --pwfile="$work/pwfile" -A scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 --no-sync >"$work/initdb.log" 2>&1; then
    echo "test_services: initdb failed:" >&2
    cat "$work/initdb.log" >&2
    return 1
  fi
  rm -f "$work/pwfile"

  # Tests need no durability; a load run that measures the store does
  # (PRIZEDRAW_SERVICES_DURABLE=1): the log flushed to disk and the pages kept
  # safe, a commit answered before its flush (a crash of PostgreSQL itself may
  # lose the last fraction of a second, as one of the machine may lose the
  # SQLite store's last commits; a crash of the back end loses nothing).
  local durability="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  if [[ -n ${PRIZEDRAW_SERVICES_DURABLE:-} ]]; then
    durability="-c fsync=on -c synchronous_commit=off -c full_page_writes=on"
  fi
  local started=""
  for _ in 1 2 3; do
    pg_port=$(free_port)
    if as_service_user "$bin/pg_ctl" -D "$work/pg" -l "$work/pg.log" -w -t 30 \
        -o "-c listen_addresses=$address -p $pg_port -c unix_socket_directories='' $durability \
            -c max_connections=300" start >/dev/null 2>&1; then
      started=yes
      break
    fi
  done
  if [[ -z $started ]]; then
    echo "test_services: PostgreSQL did not start:" >&2
    tail -n 20 "$work/pg.log" >&2 || true
    return 1
  fi

  # The port is checked free just before; another program may take it
  # meanwhile, and then Redis ends at once and the next attempt takes another.
  started=""
  local redis_pid=""
  for _ in 1 2 3; do
    redis_port=$(free_port)
    # The password goes in through the configuration on standard input, not the
    # command line that every user of the machine can read. Redis runs in a
    # session of its own, detached from ctest's, its output in its log.
    printf 'requirepass %s\n' "$redis_password" | setsid redis-server - --bind "$address" \
      --port "$redis_port" --save '' --appendonly no --dir "$work" --logfile "$work/redis.log" \
      >/dev/null 2>&1 &
    redis_pid=$!
    echo "REDIS_PID=$redis_pid" >>"$state/state"
    # Up once it answers (a loaded machine may take a while); given up on at
    # once when it ended instead.
    for _ in $(seq 600); do
      kill -0 "$redis_pid" 2>/dev/null || break
      if REDISCLI_AUTH=$redis_password redis-cli -h "$address" -p "$redis_port" ping 2>/dev/null |
          grep -q PONG; then
        started=yes
        break
      fi
      sleep 0.05
    done
    [[ -n $started ]] && break
    kill -KILL "$redis_pid" 2>/dev/null || true
    wait "$redis_pid" 2>/dev/null || true
  done
  if [[ -z $started ]]; then
    echo "test_services: Redis did not start:" >&2
    tail -n 20 "$work/redis.log" >&2 || true
    return 1
  fi

  (umask 077 && {
    echo "PRIZEDRAW_TEST_POSTGRES=postgresql://prizedraw:$pg_password@$address:$pg_port/postgres"
    echo "PRIZEDRAW_TEST_REDIS=redis://:$redis_password@$address:$redis_port"
  } >"$state/services.env")
  echo "test_services: PostgreSQL on $address:$pg_port, Redis on $address:$redis_port"
}

case $action in
  start)
    if ! start_services; then
      stop_services
      exit 1
    fi
    ;;
  stop) stop_services ;;
  *) usage ;;
esac
