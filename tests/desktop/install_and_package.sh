#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the layout where freedesktop.org's rules
# put each file (launcher entry, icon theme, AppStream data), then builds the Debian package with
# CPack and installs it into a clean dpkg root.
#   install_and_package.sh <build dir>
set -euo pipefail

build="$(cd "$1" && pwd)"
work=$(mktemp -d /tmp/velmora-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "== $*"; }

# --- cmake --install ----------------------------------------------------------------------------
step "cmake --install into $work/prefix"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
cd "$work/prefix"
expected=(
  bin/velmora
  lib/velmora/libvelmora_app.so.0
  share/applications/velmora.desktop
  share/metainfo/app.velmora.Velmora.metainfo.xml
  share/icons/hicolor/scalable/apps/velmora.svg
  share/gnome-shell/extensions/velmora-active-window@velmora.app/metadata.json
  share/gnome-shell/extensions/velmora-active-window@velmora.app/extension.js
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/velmora.png")
done
for f in "${expected[@]}"; do
  [ -e "$f" ] || fail "$f is not installed"
done
# Nothing else: no reference server, no tests, no headers, no development link.
actual=$(find . \( -type f -o -type l \) | sed 's|^\./||' | grep -v '^lib/velmora/libvelmora_app\.so\.0\.' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
  diff <(echo "$wanted") <(echo "$actual") || true
  fail "the installed files differ from the expected layout"
fi
echo "layout: ${#expected[@]} files where expected"

for size in 16 22 24 32 48 64 128 256 512; do
  file "share/icons/hicolor/${size}x${size}/apps/velmora.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a ${size}x${size} PNG"
done
grep -q '<svg' share/icons/hicolor/scalable/apps/velmora.svg || fail "the scalable icon is not an SVG"

step "desktop-file-validate"
desktop-file-validate share/applications/velmora.desktop
grep -qx 'Exec=velmora' share/applications/velmora.desktop || fail "Exec does not start velmora"
grep -qx 'Icon=velmora' share/applications/velmora.desktop || fail "Icon is not the installed icon's name"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net share/metainfo/app.velmora.Velmora.metainfo.xml
grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' share/metainfo/app.velmora.Velmora.metainfo.xml ||
  fail "the metainfo does not name the launcher entry"
grep -q '<screenshot type="default">' share/metainfo/app.velmora.Velmora.metainfo.xml || fail "no screenshot"

step "the program finds its private library through its RUNPATH"
runpath=$(readelf -d bin/velmora | grep -E 'RUNPATH|RPATH' || true)
[[ "$runpath" == *'[$ORIGIN/../lib/velmora]'* ]] || fail "bin/velmora has no RUNPATH to lib/velmora: $runpath"
found=$(ldd bin/velmora | awk '$1 == "libvelmora_app.so.0" {print $3}')
[ "$(realpath "$found")" = "$(realpath lib/velmora/libvelmora_app.so.0)" ] ||
  fail "bin/velmora loads libvelmora_app.so.0 from ${found:-nowhere}"
version=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen bin/velmora --version)
echo "$version"
[[ "$version" == velmora\ * ]] || fail "velmora --version printed: $version"
cd "$work"

# --- CPack --------------------------------------------------------------------------------------
step "cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/velmora_*.deb)
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
depends=$(dpkg-deb -f "$deb" Depends)
# The package names in Depends, one per line (the first of alternatives, without versions).
depends_on() { echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (|].*//' | grep -qxF "$1"; }
# From dpkg-shlibdeps: the libraries the program and its library link against.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6svg6 \
  libxcb1; do
  depends_on "$lib" || fail "Depends lacks $lib"
done
# Named by hand: what is loaded at run time and so invisible to dpkg-shlibdeps.
for pkg in qt6-qpa-plugins fonts-inter fonts-jetbrains-mono libpipewire-0.3-0; do
  depends_on "$pkg" || fail "Depends lacks $pkg"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
echo "$contents" | grep -q '^./usr/bin/velmora$' || fail "the package has no /usr/bin/velmora"
echo "$contents" | grep -q '^./usr/lib/velmora/libvelmora_app.so.0' || fail "the package has no private library"
echo "$contents" | grep -q '^./usr/share/gnome-shell/extensions/velmora-active-window@velmora.app/extension.js$' ||
  fail "the package has no GNOME Shell extension"
if echo "$contents" | grep -qE 'velmora-server|/tst_|include/'; then fail "the package holds more than the application"; fi
# Built with debug information, packaged without it, with the symbol tables an error report's
# stack trace takes its names from.
dpkg-deb -x "$deb" "$work/unpacked"
for elf in usr/bin/velmora usr/lib/velmora/libvelmora_app.so.0; do
  sections=$(readelf -S -W "$work/unpacked/$elf" | awk '{print $2}')
  echo "$sections" | grep -qx '.symtab' || fail "the packaged $elf has no symbol table"
  if echo "$sections" | grep -q '^.debug_'; then fail "the packaged $elf keeps its debug information"; fi
done

step "dpkg --root into a clean tree"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(fakeroot); fi
# The clean root holds none of the dependencies: installing names them, and goes on past them.
"${as_root[@]}" dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-depends --force-not-root \
  --force-script-chrootless --no-triggers -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
grep -q "depends on libqt6widgets6" "$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg did not name the missing dependencies"; }
dpkg-query --root="$root" -W -f='${Status}\n' velmora | grep -q "install ok" || fail "velmora is not installed in the root"
dpkg-query --root="$root" -L velmora | grep -q '^/usr/share/applications/velmora.desktop$' || fail "the root lacks the launcher entry"
[ -x "$root/usr/bin/velmora" ] || fail "no $root/usr/bin/velmora"
# The unpacked program runs against this machine's libraries, finding its own through the RUNPATH.
version=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$root/usr/bin/velmora" --version)
[[ "$version" == velmora\ * ]] || fail "the packaged velmora --version printed: $version"
echo "packaged program: $version"

# Where the package lists are present, apt resolves every dependency from the archive.
policy=$(apt-cache policy libqt6widgets6 2>/dev/null || true)
if [[ "$policy" == *"Candidate: "[0-9]* ]]; then
  step "apt-get --simulate install"
  apt-get --simulate -o Debug::NoLocking=1 install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get cannot resolve the package's dependencies"; }
  grep -E '^(Inst|Conf) velmora ' "$work/apt.log" | head -2
fi
echo "PASS"
