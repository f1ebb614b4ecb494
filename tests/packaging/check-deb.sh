#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package exactly as the README says (cpack -G DEB, from the
# same build), then holds it to what Debian asks of any package: lintian with
# no error and no warning (informational tags are printed, not failed on), the
# copyright file and changelog where dpkg and lintian look for them, the
# changelog's top entry naming the package's version, and a manual page for
# each program that man finds by name and renders without a complaint.
#
# usage: check-deb.sh BUILD_DIR SCRATCH_DIR PROGRAM_BUILT(0|1)
# Exits 77 (skipped) in builds without the program: the package needs both.
set -euo pipefail
build=$1
scratch=$2
with_program=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$with_program" != 1 ]; then
  echo "skipped: the program is not part of this build, so there is no package to check"
  exit 77
fi
for tool in cpack dpkg-deb lintian man gzip; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps.sh installs it)"
done

rm -rf "$scratch"
mkdir -p "$scratch"
# The build is done; cpack's own check that it is up to date is quiet. A
# restrictive umask is where packed folder modes go wrong, so pack under one.
(umask 027 && cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack -G DEB: $(cat "$scratch/cpack.log")"
debs=("$scratch"/ritmolino_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one ritmolino_*.deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --fail-on makes warnings count as well as errors; every tag is shown, with
# the reason, so a failure explains itself.
lintian --fail-on error,warning --display-info --info --no-cfg "$deb" >"$scratch/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$scratch/lintian.log")"
if grep -E '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian reports errors or warnings (above)"
fi
cat "$scratch/lintian.log"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/ritmolino
[ -f "$doc/copyright" ] || fail "usr/share/doc/ritmolino/copyright missing"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
[ -f "$doc/changelog.gz" ] || fail "usr/share/doc/ritmolino/changelog.gz missing"
version=$(dpkg-deb -f "$deb" Version)
top=$(gzip -dc "$doc/changelog.gz" | head -1)
[[ $top == "ritmolino ($version) "* ]] || fail "the changelog begins '$top', the package is version $version"

for program in ritmolino ritmolino-analyse; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  # Found by name, as `man PROGRAM` finds it once installed.
  page=$(MANPATH=$root/usr/share/man man -w "$program" 2>&1) || fail "man -w $program: $page"
  [ "$page" = "$root/usr/share/man/man1/$program.1.gz" ] || fail "$program's page is at $page"
  # groff's warnings (bad macros, lines it cannot fit) go to stderr.
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$scratch/$program.txt") || true
  [ -z "$complaints" ] || fail "man -l $page: $complaints"
  grep -q "^NAME" "$scratch/$program.txt" || fail "$program's page has no NAME section"
  grep -qE "^ +$program +- " "$scratch/$program.txt" || fail "$program's page does not name $program"
done
# The tool's page carries its options, read from its own --help.
grep -q -- '--onsets' "$scratch/ritmolino-analyse.txt" || fail "ritmolino-analyse's page lists no --onsets"
echo "Debian package OK"
