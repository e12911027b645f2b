# Helpers for building. Sourced by scripts/test and scripts/demo.

# CMake's generated moc files do not notice headers that appear in a folder after the first
# configure (our libraries take every file of their folder). When the set of sources has
# changed since the last build, drop the generated moc folders so they are made anew.
forget_stale_moc() {
  local build=$1
  local now
  now=$(find Platform Classes Service Facebook tests bench -name '*.h' -o -name '*.cpp' -o -name '*.ui' 2>/dev/null | LC_ALL=C sort | sha1sum)
  # A fresh build folder has nothing stale: note the list, so the next run does not think so.
  if [ -d "$build" ] && [ "$(cat "$build/.source-list" 2>/dev/null)" != "$now" ]; then
    find "$build" -maxdepth 4 -type d -name '*_autogen' -prune -exec rm -rf {} +
  fi
  mkdir -p "$build"
  echo "$now" >"$build/.source-list"
}
