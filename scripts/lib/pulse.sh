# Starts and stops a private PulseAudio daemon with a null speaker and a null microphone.
# Sourced by scripts/test and scripts/demo.

pulse_start() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR=$dir
  export PULSE_RUNTIME_PATH=$dir/pulse
  export PULSE_SERVER=unix:$dir/pulse/native
  if pactl info >/dev/null 2>&1; then
    return 0
  fi
  pulseaudio -D -n --exit-idle-time=-1 --daemonize=yes \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=speaker" \
    --load="module-null-source source_name=mic" \
    --log-target=file:"$dir/pulse.log" 2>/dev/null || true
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && {
      pactl set-default-sink speaker >/dev/null 2>&1 || true
      pactl set-default-source mic >/dev/null 2>&1 || true
      return 0
    }
    sleep 0.1
  done
  echo "warning: PulseAudio did not start; audio-device tests will be skipped" >&2
}

pulse_stop() {
  pulseaudio --kill >/dev/null 2>&1 || true
}
