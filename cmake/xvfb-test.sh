#!/bin/sh
# Runs a test program on an X server of its own. The server chooses a free display itself
# (-displayfd), so tests started together never race for one as xvfb-run -a does. Keys do not
# repeat (-r): a key a test holds is pressed once however long a loaded machine keeps its release.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvex-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -r 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
n=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$n" -ge 300 ]; then
    echo "xvfb-test: the X server did not start:" >&2
    cat "$dir/log" >&2
    kill "$server" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  n=$((n + 1))
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
