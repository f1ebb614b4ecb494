#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch root laid out as the Debian package lays it
# out (/usr), then checks what a desktop needs: both programs on the PATH, a menu
# entry and metainfo that their own validators accept and that agree with each
# other, the icon the menu entry names at every size, a manual page for each
# program that `man NAME` finds, the copyright file and changelog, and nothing
# else shipped.
#
# usage: check-install.sh BUILD_DIR SCRATCH_DIR PROGRAM_BUILT(0|1)
set -euo pipefail
build=$1
stage=$2
with_program=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
root=$stage/usr

# An absolute DESTINATION escapes the prefix, and a bundled library's own
# install rules would ship headers and archives: neither belongs in the package.
stray=$(cd "$stage" && find . -type f ! -path './usr/bin/*' ! -path './usr/share/*')
[ -z "$stray" ] || fail "installed outside usr/bin and usr/share: $stray"

[ -x "$root/bin/ritmolino-analyse" ] || fail "usr/bin/ritmolino-analyse not installed"
"$root/bin/ritmolino-analyse" --help >/dev/null || fail "the installed ritmolino-analyse does not run"

# What `man ritmolino-analyse` reads after an install, found the same way.
pages=(ritmolino-analyse)
[ "$with_program" = 1 ] && pages+=(ritmolino)
for program in "${pages[@]}"; do
  page=$(MANPATH=$root/share/man man -w "$program" 2>&1) || fail "man -w $program: $page"
  [ "$page" = "$root/share/man/man1/$program.1.gz" ] || fail "$program's manual page is at $page"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPATH=$root/share/man man "$program" 2>&1) || fail "man $program: $text"
  grep -qE "^ +$program +- " <<<"$text" || fail "man $program shows no NAME line for it: $text"
done
for file in copyright changelog.gz; do
  [ -f "$root/share/doc/ritmolino/$file" ] || fail "share/doc/ritmolino/$file not installed"
done

desktop=$root/share/applications/org.ritmolino.Ritmolino.desktop
metainfo=$root/share/metainfo/org.ritmolino.Ritmolino.metainfo.xml
[ -f "$desktop" ] || fail "desktop entry not installed"
[ -f "$metainfo" ] || fail "metainfo not installed"

# The validator exits 0 on warnings and hints too; any output is a finding.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"

# Checks the metainfo and that the desktop entry it launches is installed
# beside it; exits non-zero on warnings as well as errors.
appstreamcli validate-tree --no-net "$root" >"$stage.appstream" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$stage.appstream")"

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
if [ "$with_program" = 1 ]; then
  [ -x "$root/bin/$exec_name" ] || fail "the menu entry runs '$exec_name', which is not in usr/bin"
else
  echo "note: the program is not part of this build; its Exec line is not checked"
fi

icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -n "$icon" ] || fail "the menu entry names no icon"
svg=$root/share/icons/hicolor/scalable/apps/$icon.svg
[ -f "$svg" ] || fail "scalable icon $icon.svg not installed"
grep -q '<svg[ >]' "$svg" || fail "$svg is not an SVG image"
for size in 16 32 48 64 128 256; do
  png=$root/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "${size}x${size} icon not installed"
  # The PNG signature, then the IHDR chunk: width and height as big-endian words.
  header=$(od -An -tx1 -N24 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$png is not a PNG image"
  [ "${header:32:16}" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "$png is not ${size}x${size} pixels"
done
# The service for rigs without a screen, where systemd looks for user units.
unit=$root/share/systemd/user/ritmolino.service
[ -f "$unit" ] || fail "the systemd user unit share/systemd/user/ritmolino.service is not installed"
grep -qx 'ExecStart=ritmolino --headless' "$unit" || fail "the user unit does not run ritmolino --headless"
echo "install tree OK"
