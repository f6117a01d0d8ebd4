# What the runs inside the display share (sourced): ROOT, APP and FAKE come
# from run. The app's output goes to $ROOT/app.log, what the services hear
# to $ROOT/services.log.
services=$ROOT/services.log
output=$ROOT/app.log
problems=()
started=()
app_pid=""
trap 'for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done' EXIT

problem() {
  problems+=("$1")
  echo "e2e: $1"
}
# Ends the run at once with what went wrong so far.
give_up() {
  problem "$1"
  exit 1
}
# Waits until FILE has a line PATTERN (extended grep) matches, at most
# SECONDS; a failure comes early once the app has ended.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      grep -qE -- "$pattern" "$file" 2>/dev/null
      return
    fi
    sleep 0.04
  done
  return 1
}
# A private bus of this run's own as the system bus.
start_system_bus() {
  dbus-daemon --session --nofork --nopidfile --print-address=1 >"$ROOT/system-bus" 2>&1 &
  started+=($!)
  wait_for_line "$ROOT/system-bus" . 10 || give_up "the private system bus didn't start"
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$ROOT/system-bus")
  export DBUS_SYSTEM_BUS_ADDRESS
}
# Starts fake_services with OPTIONS; its commands then go through a pipe on
# descriptor 3 (tell).
start_services() {
  mkfifo "$ROOT/services.in"
  "$FAKE" "$@" <"$ROOT/services.in" >"$services" 2>&1 &
  started+=($!)
  exec 3>"$ROOT/services.in"
  wait_for_line "$services" '^(ready|failed)' 10 && grep -q '^ready$' "$services" ||
    give_up "the fake services didn't start"
}
tell() { printf '%s\n' "$1" >&3; }
start_app() {
  "$APP" >"$output" 2>&1 &
  app_pid=$!
  started+=($app_pid)
}
# Whether the app's settings file holds the theme THEME.
settings_say() {
  local settings
  settings=$(find "$ROOT" -name settings.json -print -quit)
  [ -n "$settings" ] && grep -q "\"theme\": *\"$1\"" "$settings"
}
