#!/usr/bin/env bash
# The demonstration: the real launcher, packed for a local update site, under
# Wine against nginx and PHP-FPM on 127.0.0.1.
#
#   bash scripts/demo.sh [--dir FOLDER] [--shot FILE] [--update] [--unsigned]
#
# On a fresh Debian 12 machine (root) it installs what it needs (the same
# scripts as the tests), builds the Windows launcher, the sample game client
# and the native tools (launcher-site, Moltrane), generates a sample game,
# makes a CA and a server certificate for 127.0.0.1 and a signing key pair
# (launcher-site keygen), packs a launcher for the site with Moltrane that
# carries the public key, publishes the game and that launcher with
# launcher-site, signing files.xml with the private key (files.xml.sig),
# serves the site over TLS and starts the launcher under Wine in a game folder
# of its own that holds nothing but the launcher.
#
#   --dir FOLDER  the work folder (default /var/tmp/launcher-demo); every file
#                 of the run is there, the Wine prefix and HOME included
#   --shot FILE   unattended: once the first update job has ended, save a PNG
#                 of the screen to FILE and end the demonstration. Runs on a
#                 private X server even when DISPLAY is set.
#   --update      after the first run, publish a patch of the game and a newer
#                 launcher and start the launcher again: it replaces itself,
#                 and the new one fetches the changed files. With --shot the
#                 first run's picture is FILE with "-first" before ".png".
#   --unsigned    a site without signing: no key pair, a launcher without a
#                 key and a site without files.xml.sig.
#
# The launcher runs on the user's display when DISPLAY is set (and --shot is
# not), otherwise on a private Xvfb with a compositing manager and a coloured
# root window. The demonstration ends when the launcher (and whatever it
# started: its update script, the new launcher, the game client) has ended,
# or on Ctrl-C; it then stops everything it started, by PID.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work=/var/tmp/launcher-demo
shot=
update=0
signed=1
while [ $# -gt 0 ]; do
  case $1 in
    --dir) work=${2:?--dir needs a folder}; shift 2 ;;
    --shot) shot=${2:?--shot needs a file name}; shift 2 ;;
    --update) update=1; shift ;;
    --unsigned) signed=0; shift ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
mkdir -p "$work"
work=$(realpath "$work")
[ -z "$shot" ] || shot=$(realpath -m "$shot")

started=$(date +%s)
step() { printf '\n=== %s  (%s, %ss)\n' "$1" "$(date +%T)" "$(( $(date +%s) - started ))"; }
note() { printf '    %s\n' "$*"; }

# ---------------------------------------------------------------------------
# What this run starts, ended by PID on every way out.
xvfb_pid=
xcompmgr_pid=
backdrop_pid=
launcher_pid=
watcher_pid=
server_up=0
wine_up=0
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$wine_up" = 1 ]; then
    WINEPREFIX="$work/wine/prefix" wineserver -k 2>/dev/null || true
  fi
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null || true
  [ -n "$backdrop_pid" ] && kill "$backdrop_pid" 2>/dev/null || true
  [ -n "$xcompmgr_pid" ] && kill "$xcompmgr_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$server_up" = 1 ]; then
    bash tests/support/nginx-site.sh stop "$work/server" || true
  fi
  if [ "$status" -ne 0 ]; then
    printf '\ndemo: ended with status %s; the files stay in %s\n' "$status" "$work" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted"; exit 130' INT TERM

# ---------------------------------------------------------------------------
step "packages"
bash scripts/install-packages.sh

step "Windows libraries"
LAUNCHER_WIN_DEPS=$(bash scripts/build-windows-deps.sh)
export LAUNCHER_WIN_DEPS
note "$LAUNCHER_WIN_DEPS"

# The same settings as the test command, so that the two share one build.
export LAUNCHER_WERROR=ON
jobs=$(nproc)

step "native tools: Moltrane, launcher-site, artwork"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target Moltrane launcher-site launcher_artwork
moltrane=$root/build/native/tools/moltrane/Moltrane
site_builder=$root/build/native/tools/site/launcher-site
note "$moltrane"
note "$site_builder"

step "Windows launcher and sample game client"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target launcher sample_client
launcher_exe=$root/build/windows/launcher.exe
client_exe=$root/build/windows/tools/demo/sample_client.exe
note "$launcher_exe"
note "$client_exe"

# ---------------------------------------------------------------------------
step "sample game"
/usr/bin/python3 tools/demo/make_sample_game.py --out "$work/game" --client "$client_exe"

step "certificates (a demonstration CA, a server certificate for 127.0.0.1)"
rm -rf "$work/pki"
bash tests/support/make-test-pki.sh "$work/pki"
note "CA: $work/pki/test-ca.pem"
note "server: $work/pki/server.pem"

step "update site: nginx and PHP-FPM on 127.0.0.1 over TLS"
# The server comes first: the port it gets is part of the launcher's settings.
mkdir -p "$work/site"
server_up=1
bash tests/support/nginx-site.sh start "$work/server" "$work/pki" "$work/site"
port=$(sed -n 's/^port=//p' "$work/server/nginx-site.info")
base=https://127.0.0.1:$port/
note "serving $work/site at $base"
note "logs: $work/server/nginx-access.log, $work/server/php-errors.log"

launcher_name="VARNHOLT Launcher.exe"
skin_pack=$work/skin.pack

# The signing key pair: outside the site and game folders (the private key
# would be published with them), kept between runs like a real operator's.
keys=$work/keys
public_key_option=()
signing_options=()
if [ "$signed" = 1 ]; then
  step "signing key (launcher-site keygen)"
  if [ -f "$keys/private.pem" ] && [ -f "$keys/public.pem" ]; then
    note "kept from an earlier run: $keys"
  else
    rm -rf "$keys"
    "$site_builder" keygen "$keys"
  fi
  note "private key: $keys/private.pem (readable by its owner only; signs files.xml)"
  note "public key: $keys/public.pem (packed into the launcher)"
  public_key_option=(--public-key "$keys/public.pem")
  signing_options=(--signing-key "$keys/private.pem" --expires-days 30)
fi

# Writes a launcher for this site; the revision goes into a link address so
# that the second launcher differs from the first by its content. No news
# page: Wine's browser control knows nothing of the launcher's CA bundle and
# would ask about the demonstration certificate in a box of its own.
pack_launcher() {  # revision out
  "$moltrane" --launcher "$launcher_exe" --out "$2" \
    --base-address "$base" --fallback-address "${base}mirror/" \
    --news-address "" \
    --shortcut-name "VARNHOLT demo" --game-path 'Varnholt.exe' \
    --skip-shortcut 0 --spare-flag 0 \
    --pack-file "$skin_pack" --ca-bundle "$work/pki/test-ca.pem" \
    --link "WebsiteBtn=${base}?launcher=$1" --link "AccountBtn=${base}login" \
    --link "DiscordBtn=${base}community" --link "ShopBtn=${base}channel" \
    --link "FacebookBtn=${base}videos" --link "InstagramBtn=${base}channel2" \
    "${public_key_option[@]}"
}

publish() {
  "$site_builder" --game "$work/game" --out "$work/site" --self "$work/packed/$launcher_name" \
    --critical 'Varnholt.exe' --once 'user.cfg' --strict "${signing_options[@]}"
}

step "launcher: image pack and settings (Moltrane)"
"$moltrane" pack --images "$root/build/native/resources/art/pack" --out "$skin_pack"
rm -rf "$work/packed"
mkdir -p "$work/packed"
pack_launcher 1 "$work/packed/$launcher_name"
note "image pack: $skin_pack"
note "packed launcher: $work/packed/$launcher_name"

step "publishing the game and the launcher (launcher-site)"
publish
note "manifest: ${base}files.xml ($work/site/files.xml)"
if [ "$signed" = 1 ]; then
  note "signature: ${base}files.xml.sig ($work/site/files.xml.sig): the launcher reads no manifest without it"
else
  note "unsigned: no files.xml.sig, and the launcher carries no key (--unsigned)"
fi

# ---------------------------------------------------------------------------
step "display"
if [ -n "$shot" ] || [ -z "${DISPLAY:-}" ]; then
  display=
  for n in $(seq 60 150); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "demo: no free X display number" >&2; exit 1; }
  mkdir -p "$work/logs"
  Xvfb ":$display" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$work/logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X$display" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
  # A coloured root, so that the skin's soft edges show. xcompmgr paints the
  # root itself (grey unless a root pixmap property names a picture of the
  # root's depth, which xsetroot -solid does not set), so a window of the
  # same colour lies under everything as well: without a window manager
  # the first window stays below the later ones.
  xsetroot -solid '#2f6b8a'
  xcompmgr >"$work/logs/xcompmgr.log" 2>&1 &
  xcompmgr_pid=$!
  convert -size 1280x1024 gradient:'#2f6b8a'-'#173447' "$work/logs/backdrop.png"
  display -borderwidth 0 -geometry 1280x1024+0+0 "$work/logs/backdrop.png" >"$work/logs/backdrop.log" 2>&1 &
  backdrop_pid=$!
  sleep 1
  note "private X server $DISPLAY (Xvfb, PID $xvfb_pid) with xcompmgr (PID $xcompmgr_pid), backdrop (PID $backdrop_pid)"
  note "watch it: x11vnc -display $DISPLAY, or use --shot"
else
  note "your display $DISPLAY"
fi

step "Wine: a fresh prefix and HOME"
rm -rf "$work/wine"
mkdir -p "$work/wine/home" "$work/logs"
export WINEPREFIX=$work/wine/prefix HOME=$work/wine/home WINEDEBUG=-all \
  WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" LANG=C.UTF-8 LC_ALL=
wine_up=1
timeout 300 wineboot -i >"$work/logs/wineboot.log" 2>&1 || { cat "$work/logs/wineboot.log" >&2; exit 1; }
note "WINEPREFIX=$WINEPREFIX"
note "HOME=$HOME (Wine's Desktop is HOME itself: the launcher's shortcut lands there)"

player=$work/player
rm -rf "$player"
mkdir -p "$player"
cp "$work/packed/$launcher_name" "$player/"

# Starts the launcher in the player's folder; its PID in launcher_pid. The
# watcher ends when the prefix's Wine server does, that is when the launcher
# and all it started (update script, new launcher, game client) have ended.
start_launcher() {  # log
  (cd "$player" && exec wine "$launcher_name") >>"$1" 2>&1 &
  launcher_pid=$!
  sleep 2
  wineserver -w &
  watcher_pid=$!
}

# Waits until the update job has ended: data.dat written with other bytes
# than before (none, on the first run) and the launcher file the one the site
# publishes, then a moment for the window to show the final texts.
wait_for_job() {  # previous data.dat digest, expected launcher digest
  local deadline=$(( $(date +%s) + 600 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    if [ -f "$player/data.dat" ] && [ "$(md5sum <"$player/data.dat")" != "$1" ] \
       && [ "$(md5sum <"$player/$launcher_name")" = "$2" ]; then
      sleep 3
      return 0
    fi
    if [ -n "$watcher_pid" ] && ! kill -0 "$watcher_pid" 2>/dev/null; then
      echo "demo: the launcher ended before its update job did (see $work/logs)" >&2
      return 1
    fi
    sleep 0.5
  done
  echo "demo: the update job did not end within 10 minutes" >&2
  return 1
}

take_shot() {  # file
  mkdir -p "$(dirname "$1")"
  import -window root "$1"
  note "screenshot: $1"
}

# Without --shot: waits until every Windows program of the prefix has ended
# (the launcher, its update script and the launcher it starts, the game).
wait_for_wine() {
  local code=0
  wait "$launcher_pid" 2>/dev/null || code=$?
  note "launcher ended with exit code $code; waiting for what it started"
  wait "$watcher_pid" 2>/dev/null || true
  launcher_pid= watcher_pid=
}

listing() {
  note "player's folder $player:"
  (cd "$player" && find . -maxdepth 1 -printf '      %P\n' | sort | head -20)
  note "$(find "$player" -type f | wc -l) files; data.dat: $( [ -f "$player/data.dat" ] && od -An -tx1 "$player/data.dat" | tr -s ' ' || echo none)"
}

step "first start: the launcher in a folder of its own"
note "game folder: $player (only \"$launcher_name\" so far)"
note "log: $work/logs/launcher.log"
published_launcher=$(md5sum <"$work/packed/$launcher_name")
start_launcher "$work/logs/launcher.log"
note "launcher PID $launcher_pid"
first_shot=$shot
if [ -n "$shot" ] && [ "$update" = 1 ]; then first_shot=${shot%.png}-first.png; fi
if [ -n "$shot" ]; then
  wait_for_job "none" "$published_launcher" || { take_shot "$work/logs/failure.png"; exit 1; }
  note "update job ended after $(( $(date +%s) - started ))s of the demonstration"
  take_shot "$first_shot"
  wineserver -k 2>/dev/null || true
  wait "$launcher_pid" "$watcher_pid" 2>/dev/null || true
  launcher_pid= watcher_pid=
else
  note "close the launcher (or press Start) to go on"
  wait_for_wine
fi
listing

if [ "$update" = 1 ]; then
  step "a patch: a changed map, patch notes, and a newer launcher"
  before=$(md5sum <"$player/data.dat" 2>/dev/null || echo none)
  /usr/bin/python3 tools/demo/make_sample_game.py --out "$work/game" --client "$client_exe" --revision 2
  pack_launcher 2 "$work/packed/$launcher_name"
  publish
  published_launcher=$(md5sum <"$work/packed/$launcher_name")

  step "second start: the launcher replaces itself, the new one updates the game"
  start_launcher "$work/logs/launcher.log"
  note "launcher PID $launcher_pid"
  if [ -n "$shot" ]; then
    wait_for_job "$before" "$published_launcher" || { take_shot "$work/logs/failure.png"; exit 1; }
    take_shot "$shot"
    wineserver -k 2>/dev/null || true
    wait "$launcher_pid" "$watcher_pid" 2>/dev/null || true
    launcher_pid= watcher_pid=
  else
    note "close the launcher (or press Start) to end"
    wait_for_wine
  fi
  listing
  note "the patched archive came as chunks: $(grep -c '"GET /chunks/[0-9a-f]' "$work/server/nginx-access.log" || true)" \
       "GETs of chunks, $(grep -c '"GET /data/textures/terrain.pak.bz2' "$work/server/nginx-access.log" || true)" \
       "of the whole file (the first start's) in both runs"
fi

step "done in $(( $(date +%s) - started ))s"
note "work folder: $work"
note "requests the site answered: $(wc -l <"$work/server/nginx-access.log") ($work/server/nginx-access.log)"
