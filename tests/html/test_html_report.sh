#!/usr/bin/env bash
# check's HTML report in a headless Chromium: a report of three damaged
# pages (tests/html/make_report.cpp) loads with nothing on the console, and
# its screenshot shows every thumbnail pixel for pixel, with its marks.
# Two controls show that the watch works: a copy of the report with an
# inline script and a remote image must put both refusals on the console
# (and the script must not run), and a copy whose policy forbids data:
# images must fail the screenshot check.
#
#   test_html_report.sh MAKE_REPORT CHROMIUM WORK_DIR
#
# The report and the screenshots stay in WORK_DIR, to be looked at;
# Chromium's profile, caches and temporary files go to a folder in TMPDIR,
# removed at the end.
set -euo pipefail
make_report=$1 chromium=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/morvane-html.XXXXXX")
cleanup() {
  # A helper process of Chromium's may still be closing its files.
  rm -rf "$scratch" 2>/dev/null || { sleep 1; rm -rf "$scratch"; }
}
trap cleanup EXIT

"$make_report" write "$work/report.html" "$work"
thumbnails=("$work"/thumbnail-*.png)
[ ${#thumbnails[@]} -eq 3 ] || { echo "make_report wrote ${#thumbnails[@]} thumbnails, not 3"; exit 1; }

sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)  # Chromium's sandbox refuses root

# PAGE SHOT LOG: PAGE loaded and shot, everything Chromium logs in LOG.
# Each run has a fresh profile, home and TMPDIR, all in $scratch.
run=0
shoot() {
  run=$((run + 1))
  local home=$scratch/run$run
  mkdir -p "$home/profile" "$home/tmp"
  local url
  url=file://$(realpath "$1" | sed 's/%/%25/g; s/ /%20/g; s/#/%23/g')
  local status=0
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache TMPDIR=$home/tmp \
    timeout -k 5 60 "$chromium" --headless "${sandbox[@]}" --user-data-dir="$home/profile" \
      --disable-gpu --disable-dev-shm-usage --no-first-run --no-default-browser-check \
      --disable-extensions --disable-sync --disable-background-networking --disable-component-update \
      --hide-scrollbars --force-device-scale-factor=1 --window-size=1280,1600 \
      --enable-logging=stderr --v=0 --screenshot="$2" "$url" >"$3" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$2" ]; then
    echo "chromium on $1 failed (status $status, timeout 60 s):"; tail -n 20 "$3"; exit 1
  fi
}

# Console messages and page errors, as Chromium logs them.
console() { grep -a -E 'CONSOLE|Uncaught|Refused' "$1" || true; }

# The report: a clean console, and the thumbnails on the screen.
shoot "$work/report.html" "$work/screenshot.png" "$work/chromium.log"
messages=$(console "$work/chromium.log")
if [ -n "$messages" ]; then
  echo "the report put messages on the console:"; echo "$messages"; exit 1
fi
"$make_report" screenshot "$work/screenshot.png" "${thumbnails[@]}"

# Control: an inline script and a remote image are refused, and said so.
sed 's|</body>|<script>console.log("the script ran")</script><img src="http://127.0.0.1:9/x.png" alt="">&|' \
  "$work/report.html" >"$work/probe.html"
shoot "$work/probe.html" "$work/probe.png" "$work/probe.log"
messages=$(console "$work/probe.log")
if ! grep -qi 'inline script' <<<"$messages" || ! grep -qi "image 'http://127.0.0.1:9/x.png'" <<<"$messages"; then
  echo "the probe's script and image were not refused on the console:"; echo "$messages"; exit 1
fi
if grep -q 'the script ran' <<<"$messages"; then
  echo "the probe's inline script ran"; exit 1
fi

# Control: with data: images forbidden, the screenshot check fails.
sed "s|img-src data:|img-src 'none'|" "$work/report.html" >"$work/no-images.html"
grep -q "img-src 'none'" "$work/no-images.html"
shoot "$work/no-images.html" "$work/no-images.png" "$work/no-images.log"
if "$make_report" screenshot "$work/no-images.png" "${thumbnails[@]}" >"$work/no-images.check"; then
  echo "the screenshot check passed a page without its images:"; cat "$work/no-images.check"; exit 1
fi
echo "the report loads with a clean console and shows its ${#thumbnails[@]} thumbnails: $work/screenshot.png"
