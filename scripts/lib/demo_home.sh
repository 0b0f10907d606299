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
  # The key and IV that the demo's enciphered device settings use: new for every run.
  aes_key=$(openssl rand -hex 8)
  aes_iv=$(openssl rand -hex 8)
  cat > "$demo/player.conf" <<CONF
# Demo deployment settings: the player checks in with the local development server, which also
# takes its remote log.
server_list_host = 127.0.0.1:$devserver_port
console_log_level = info
aes_key = $aes_key
aes_iv = $aes_iv
logging_endpoint = http://127.0.0.1:$devserver_port/v2/entries:write
CONF
  chmod 600 "$demo/player.conf"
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

# Turns remote logging on in the served device settings: a service-account key of the demo's
# own (an RSA key made here), its secret members enciphered under the run's aes_key and aes_iv,
# its token endpoint the development server's.
enable_remote_logging() {
  local keys="$demo/logging" key_hex iv_hex
  mkdir -m 700 "$keys"
  # The plain texts, one file each: a PKCS#8 PEM key, a key id and a numeric client id.
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$keys/private_key" 2> "$keys/genpkey.err"
  openssl rand -hex 20 | tr -d '\n' > "$keys/private_key_id"
  od -An -N8 -tu8 /dev/urandom | tr -d ' \n' > "$keys/client_id"
  # openssl enc takes the key and IV as hex of their bytes; it pads with PKCS#7.
  key_hex=$(printf %s "$aes_key" | od -An -tx1 | tr -d ' \n')
  iv_hex=$(printf %s "$aes_iv" | od -An -tx1 | tr -d ' \n')
  local member
  for member in private_key_id private_key client_id; do
    openssl enc -aes-128-cbc -K "$key_hex" -iv "$iv_hex" -base64 -A -in "$keys/$member" -out "$keys/$member.enc"
  done
  python3 - "$demo/content/device.json" "$keys" "http://127.0.0.1:$devserver_port/token" <<'PY'
import json, os, sys
path, keys, token_uri = sys.argv[1:4]
def enciphered(member):
    with open(os.path.join(keys, member + ".enc")) as f:
        return f.read().strip()
with open(path) as f:
    device = json.load(f)
device["cloud_logging"] = True
device["remote_logging"] = {
    "type": "google-cloud-logging",
    "payload": {
        "type": "service_account",
        "project_id": "korvanta-player",
        "private_key_id": enciphered("private_key_id"),
        "private_key": enciphered("private_key"),
        "client_email": "demo-player@korvanta-player.iam.gserviceaccount.com",
        "client_id": enciphered("client_id"),
        "auth_uri": "https://accounts.google.com/o/oauth2/auth",
        "token_uri": token_uri,
        "auth_provider_x509_cert_url": "https://www.googleapis.com/oauth2/v1/certs",
    },
}
with open(path, "w") as f:
    json.dump(device, f, indent=2)
PY
  echo "remote logging: to the development server (what it stored: http://127.0.0.1:$devserver_port/_entries/)"
}

# What the development server stored of the player's remote log: its summary, and how many of
# the entries are plays (log "proof_of_play").
show_entries() {
  local base="http://127.0.0.1:$devserver_port/_entries/"
  echo "remote log entries the development server stored ($base?summary):"
  local summary listing
  if ! summary=$(curl -sS --max-time 5 "$base?summary") || ! listing=$(curl -sS --max-time 10 "$base"); then
    echo "  (the development server did not answer)"
    return 0
  fi
  echo "  $(printf %s "$summary" | tr -s '\n ' ' ' | sed 's/ $//')"
  printf %s "$listing" | python3 -c '
import json, sys
entries = json.load(sys.stdin).get("entries", [])
plays = sum(1 for e in entries if str(e.get("logName", "")).endswith("/logs/proof_of_play"))
print(f"  {len(entries)} entries, {plays} of log proof_of_play")'
}
