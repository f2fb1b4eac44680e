#!/usr/bin/env bash
# Makes the .deb with CPack, unpacks it into a scratch root and checks the layout a distribution
# expects, the menu entry and metadata, and that every dependency is a real Debian package name.
set -euo pipefail
build="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/quorvel-launcher_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no quorvel-launcher_*.deb in $scratch/out"
dpkg-deb -x "$deb" "$scratch/root"
root="$scratch/root"

[ -x "$root/usr/bin/quorvel-launcher" ] || fail "program not at usr/bin/quorvel-launcher"
file_type=$(head -c 4 "$root/usr/bin/quorvel-launcher" | od -An -c | tr -d ' ')
[ "$file_type" = "177ELF" ] || fail "usr/bin/quorvel-launcher is not an ELF program"
[ -f "$root/usr/share/quorvel-launcher/ui/index.html" ] || fail "page not at usr/share/quorvel-launcher/ui"
# The web view lives in its own module so the program can explain a missing WebKitGTK.
[ -f "$root/usr/lib/quorvel-launcher/quorvel-webview.so" ] || fail "web view module not at usr/lib/quorvel-launcher"
for size in 16 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/quorvel-launcher.png"
  [ -f "$icon" ] || fail "icon $size missing"
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "icon $size is not a PNG"
done
desktop="$root/usr/share/applications/com.quorvel.Launcher.desktop"
[ -f "$desktop" ] || fail "menu entry missing"
grep -qx 'Exec=quorvel-launcher' "$desktop" || fail "menu entry does not start the program"
grep -qx 'Icon=quorvel-launcher' "$desktop" || fail "menu entry does not name the themed icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "menu entry invalid"; fi
meta="$root/usr/share/metainfo/com.quorvel.Launcher.metainfo.xml"
[ -f "$meta" ] || fail "AppStream metadata missing"
if command -v appstreamcli >/dev/null; then appstreamcli validate --no-net "$meta" >/dev/null || fail "metadata invalid"; fi

# Nothing outside /usr, and no build or test leftovers in the package.
stray=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$stray" ] || fail "files outside /usr: $stray"
if dpkg-deb -c "$deb" | grep -Eq '(_test|gtest|devserver|\.a$)'; then fail "test or build files in the package"; fi

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Every dependency must name a Debian package (this machine built against them, so they are here).
IFS=',' read -ra deps <<<"$depends"
for d in "${deps[@]}"; do
  alt=${d%%|*}
  name=$(sed -E 's/^ *([^ (]+).*/\1/' <<<"$alt")
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" ||
    apt-cache show "$name" >/dev/null 2>&1 || fail "dependency '$name' is not a Debian package"
done


# The unpacked program starts from its packaged layout: the web view module from usr/lib, the page
# copied from usr/share into a fresh data folder, shown in a real window.
if command -v xvfb-run >/dev/null; then
  home="$scratch/home"
  mkdir -p "$home"
  log="$home/.local/share/QUORVELLauncher/launcher.log"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" WEBKIT_DISABLE_DMABUF_RENDERER=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" "$root/usr/bin/quorvel-launcher" >"$scratch/run.out" 2>&1 &
  runner=$!
  shown=""
  for _ in $(seq 1 120); do
    if grep -q "the page received its full state" "$log" 2>/dev/null; then shown=1; break; fi
    sleep 0.5
  done
  pkill -TERM -P "$runner" 2>/dev/null || true
  pkill -TERM -f "$root/usr/bin/quorvel-launcher" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  if [ -z "$shown" ]; then
    cat "$scratch/run.out" "$log" 2>/dev/null | tail -n 30 >&2
    fail "the unpacked program did not show its page"
  fi
  [ -f "$home/.local/share/QUORVELLauncher/ui/index.html" ] || fail "the packaged page was not copied into the data folder"
  grep -q "package manager" "$log" || fail "the packaged program did not leave its updates to the package manager"
fi
echo "package: $(basename "$deb") ok; Depends: $depends"
