# The set-up both end-to-end scripts share; sourced, not run. After
#   e2e_begin PREFIX "$@"
# the script has: $binary (the clipwarden binary named by its first
# argument), $work (a fresh temporary folder), $shot (its second argument, or
# window.png in $work) and the array pids, whose processes are ended by their
# PID when the script exits. On success $work is removed but for its
# screenshots; on failure it is kept for inspection. `e2e_private_network
# "$@"` first runs the script again in a network and mount namespace of its
# own; `e2e_start_xvfb` starts an X server and sets $display.

e2e_begin() {
  local prefix=$1
  shift
  binary=$(realpath "${1:?usage: $0 CLIPWARDEN_BINARY [SCREENSHOT.png]}")
  work=$(mktemp -d "${TMPDIR:-/tmp}/$prefix-XXXXXX")
  shot=${2:-$work/window.png}
  pids=()
  trap e2e_finish EXIT
}

e2e_finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ $status -eq 0 ]]; then
    find "$work" -mindepth 1 -maxdepth 1 ! -name '*.png' -exec rm -rf {} +
  else
    echo "kept for inspection: $work" >&2
  fi
  exit "$status"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s.
wait_for() {
  local tries=$(($1 * 5)); shift
  while ((tries-- > 0)); do "$@" && return 0; sleep 0.2; done
  return 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Runs the calling script again, with its arguments, in a network namespace
# of its own (only a loopback interface) and a mount namespace for its
# private /etc/hosts; returns at once inside it.
e2e_private_network() {
  [[ "${CLIPWARDEN_E2E_PRIVATE_NETWORK:-}" == 1 ]] && return 0
  command -v unshare >/dev/null || { echo "FAIL: unshare is missing (util-linux)" >&2; exit 1; }
  local userns=()
  ((EUID == 0)) || userns=(--user --map-root-user)
  exec env CLIPWARDEN_E2E_PRIVATE_NETWORK=1 unshare "${userns[@]}" --net --mount -- "$0" "$@"
}

# An X server of the script's own; its display goes to $display.
e2e_start_xvfb() {
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 5>&-
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  display=":$(head -n1 "$work/display")"
}
