#!/bin/bash
# Runs a window test program on a real X server (Xvfb) under a real window
# manager (openbox), which frames its windows the way a desktop does; the
# offscreen platform knows every frame in advance and so hides faults of
# window placement. Exit code 77 (skipped) when Xvfb or openbox is missing.
#   under_window_manager.sh PROGRAM [ARGS...]
set -u
for tool in xvfb-run openbox xprop; do
    command -v "$tool" >/dev/null || { echo "under_window_manager: $tool fehlt" >&2; exit 77; }
done
if [ -z "${UNDER_WM_INNER:-}" ]; then
    # xvfb-run -a picks a free display number; -e shows the server's errors.
    exec env UNDER_WM_INNER=1 xvfb-run -a -e /dev/stderr -s '-screen 0 1280x1024x24' "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
# A window manager announces itself on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
runtime=$(mktemp -d)
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$runtime"' EXIT
# libdbus, which the xcb platform loads, keeps a buffer until exit, and
# libxkbcommon-x11 hands strndup() a name without a terminating zero, which
# strict_string_checks reports: neither is ours.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0:strict_string_checks=0" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$runtime" "$@"
