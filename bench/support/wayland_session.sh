# Sourced by the benchmarks that also measure the player under Wayland: a headless sway (wlroots'
# headless back end, pixman renderer, one 1280x720 output, no bar) in a private runtime folder,
# run as `nobody` when the benchmark runs as root (sway refuses root).
#   start_wayland   sets wayland_socket (absolute: a WAYLAND_DISPLAY for a client of any user) and
#                   wayland_pid; returns 1 with wayland_skip saying why when none can run
#   stop_wayland    ends it and removes its folder
start_wayland() {
  wayland_skip=""
  local program
  for program in sway grim setpriv; do
    command -v "$program" > /dev/null || { wayland_skip="no $program on PATH (scripts/deps installs it)"; return 1; }
  done
  # In /tmp, which the unprivileged user can reach (a private TMPDIR it could not).
  wayland_dir=$(mktemp -d /tmp/korvanta-wayland.XXXXXX)
  chmod 711 "$wayland_dir"
  mkdir -m 700 "$wayland_dir/runtime"
  local as=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$wayland_dir/runtime"
    as=(--reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  fi
  printf 'output * bg #808080 solid_color\noutput * resolution 1280x720\nxwayland disable\n' > "$wayland_dir/sway.conf"
  chmod 644 "$wayland_dir/sway.conf"
  env -i PATH="$PATH" HOME="$wayland_dir/runtime" XDG_RUNTIME_DIR="$wayland_dir/runtime" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 setpriv --pdeathsig TERM "${as[@]}" -- \
    sway -c "$wayland_dir/sway.conf" > "$wayland_dir/sway.log" 2>&1 &
  wayland_pid=$!
  local socket
  for _ in $(seq 150); do
    socket=$(find "$wayland_dir/runtime" -maxdepth 1 -type s -name 'wayland-[0-9]*' | head -n 1)
    if [ -n "$socket" ] && WAYLAND_DISPLAY="$socket" grim -g "0,0 1x1" - > /dev/null 2>&1; then
      wayland_socket=$socket
      return 0
    fi
    kill -0 "$wayland_pid" 2> /dev/null || break
    sleep 0.1
  done
  wayland_skip="sway did not come up: $(tail -n 3 "$wayland_dir/sway.log" | tr '\n' ' ')"
  stop_wayland
  return 1
}

stop_wayland() {
  [ -n "${wayland_pid:-}" ] && { kill "$wayland_pid" 2> /dev/null || true; wait "$wayland_pid" 2> /dev/null || true; }
  wayland_pid=""
  [ -n "${wayland_dir:-}" ] && rm -rf "$wayland_dir"
  wayland_dir=""
}
