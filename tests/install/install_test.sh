#!/usr/bin/env bash
# Installs the build into a scratch prefix (DESTDIR) and builds the Debian package, then runs
# the installed scenehost, with the installed plug-ins, on a copy of the example, from a folder
# that is not the build's, and checks what the package holds.
#     install_test.sh BUILD_FOLDER SOURCE_FOLDER
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

# Runs the tools installed below $1 (a root folder holding usr/) on the example.
check_tools() {
  local root=$1 work=$scratch/work-$(basename "$1")
  cp -r "$source/examples" "$work"
  cd "$work"
  local bin=$root/usr/bin
  # Read whole: grep -q stops reading at its match, and the writer's broken pipe would fail
  # the pipeline under pipefail.
  local plugins
  plugins=$("$bin/scenehost" plugins) || fail "$bin/scenehost plugins failed"
  grep -q "^$root/usr/lib/kovalt/plugins/kovalt_max7.so:" <<< "$plugins" ||
    fail "$bin/scenehost does not load the installed kovalt_max7 plug-in by default"
  grep -q "^$root/usr/lib/kovalt/plugins/drovik.so:" <<< "$plugins" ||
    fail "$bin/scenehost does not load the installed drovik plug-in by default"
  "$bin/scenehost" export example.scene.json -o example.kv2 -q || fail "installed .kv2 export failed"
  "$bin/scenehost" export example.scene.json -o example.mdb -q || fail "installed .mdb export failed"
  "$bin/kv2" verify example.kv2 > /dev/null || fail "installed kv2 refuses the export"
  "$bin/mdb" info example.mdb > /dev/null || fail "installed mdb refuses the export"
  # A wrong casting key names the help page: the installed copy, not the build's source tree.
  local help
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/scenehost" cast \
         example.scene.json --to crate --from hero_body --bogus=1 2>&1 || true)
  grep -q "read more: $root/usr/share/doc/kovalt/casting.html\$" <<< "$help" ||
    fail "the installed casting help does not name the installed page: $help"
  for tool in scenehost kv2 mdb; do
    [ -s "$root/usr/share/man/man1/$tool.1" ] || fail "no manual page for $tool"
  done
  [ -f "$root/usr/lib/libkovalt2.a" ] && [ -f "$root/usr/include/kovalt2/lib/kovalt2.h" ] &&
    [ -f "$root/usr/lib/pkgconfig/kovalt2.pc" ] || fail "the reader library is not installed"
  cd "$scratch"
}

DESTDIR=$scratch/prefix cmake --install "$build" --prefix /usr > /dev/null
check_tools "$scratch/prefix"

if ! command -v dpkg-deb > /dev/null; then
  echo "install test: dpkg-deb is missing; the package is not checked"
  exit 0
fi
(cd "$build" && cpack -G DEB -B "$scratch/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$scratch/package" \
   > "$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/package/*.deb)
info=$(dpkg-deb --info "$deb")
for dependency in libassimp5 libwebp7 libqt6widgets6; do
  grep -q "Depends:.*$dependency" <<< "$info" || fail "the package does not depend on $dependency"
done
contents=$(dpkg-deb --contents "$deb")
for file in usr/bin/scenehost usr/bin/kv2 usr/bin/mdb usr/lib/kovalt/plugins/kovalt_max7.so \
            usr/lib/kovalt/plugins/drovik.so usr/lib/libkovalt2.a usr/share/man/man1/kv2.1; do
  grep -q "\./$file\$" <<< "$contents" || fail "the package does not hold $file"
done
dpkg -x "$deb" "$scratch/unpacked"
check_tools "$scratch/unpacked"
echo "install test: installed and packaged tools work"
