# Sourced by scripts/demo and the benchmarks that run the player against the demo content: a
# private home with a broker and the development server serving demo/. Needs $root (the source
# folder) and $build (the build folder).
# A private home: configuration, support directory, temporary folder (and with it the
# single-instance socket, so a player already running elsewhere is left alone).
prepare_home() {
  demo=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-demo.XXXXXX")
  mkdir -p "$demo/config" "$demo/data" "$demo/tmp" "$demo/out"
  mkdir -m 700 "$demo/runtime"
  trap stop_servers EXIT
  start_broker
  start_devserver
  cat > "$demo/player.conf" <<CONF
# Demo deployment settings: the player checks in with the local development server.
server_list_host = 127.0.0.1:$devserver_port
console_log_level = info
CONF
  export KORVANTA_CONFIG="$demo/player.conf"
  export XDG_CONFIG_HOME="$demo/config"
  export XDG_DATA_HOME="$demo/data"
  export TMPDIR="$demo/tmp"
  export XDG_RUNTIME_DIR="$demo/runtime"
  echo "demo folder: $demo"
}


# The content the server serves: a copy of demo/ with the media files drawn into it.
prepare_content() {
  cp -R "$root/demo" "$demo/content"
  rm -rf "$demo/content/media"
  "$demo/content/make-media" "$demo/content" > "$demo/make-media.log"
  echo "demo content: $demo/content"
}

# The processes this script started, ended when it ends.
server_pids=()
stop_servers() {
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}

# A loopback port that nothing answers on yet.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# A mosquitto broker of its own on a free loopback port, configured in the demo folder; another
# port is tried when one was taken in the meantime.
start_broker() {
  local mosquitto attempt
  mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  mkdir -p "$demo/broker"
  for attempt in 1 2 3; do
    broker_port=$(free_port)
    cat > "$demo/broker/mosquitto.conf" <<CONF
# Demo broker: loopback only, nothing kept between runs.
user $(id -un)
persistence false
allow_anonymous true
listener $broker_port 127.0.0.1
log_dest file $demo/broker/mosquitto.log
connection_messages true
CONF
    "$mosquitto" -c "$demo/broker/mosquitto.conf" 2>> "$demo/broker/mosquitto.err" &
    broker_pid=$!
    for _ in $(seq 50); do
      if (exec 3<> "/dev/tcp/127.0.0.1/$broker_port") 2> /dev/null; then
        server_pids+=("$broker_pid")
        echo "mqtt broker on 127.0.0.1:$broker_port (log: $demo/broker/mosquitto.log)"
        return 0
      fi
      kill -0 "$broker_pid" 2> /dev/null || break
      sleep 0.1
    done
    kill "$broker_pid" 2> /dev/null || true
  done
  echo "the mqtt broker did not start; see $demo/broker/mosquitto.err" >&2
  return 1
}

# The development CMS server on a free port; its first line names the port, its request log
# goes to a file of the demo folder.
start_devserver() {
  prepare_content
  mkfifo "$demo/devserver.out"
  "$build/bin/korvanta-devserver" --port 0 --root "$demo/content" --broker "127.0.0.1:$broker_port" \
    > "$demo/devserver.out" 2> "$demo/devserver.log" &
  server_pids+=($!)
  read -r first < "$demo/devserver.out"
  devserver_port=${first##*:}
  cat "$demo/devserver.out" > /dev/null &
  echo "$first (requests: $demo/devserver.log)"
}
