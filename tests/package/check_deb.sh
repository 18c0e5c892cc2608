#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it as a user's machine and
# Debian's tools would: lintian (no error, no warning without an override and its
# reason), the desktop entry, the AppStream metadata, the manual page, the files it
# installs, and the unpacked program itself, run with no display.
#   check_deb.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

COMMTEST_BUILD_DIR=$build_dir COMMTEST_DIST_DIR=$work/dist "$source_dir/scripts/package" >/dev/null
debs=("$work"/dist/commtest_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in dist/, found: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "commtest_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# Runtime dependencies are what dpkg-shlibdeps found in the linked libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6widgets6; do
  [[ $depends == *"$library "* || $depends == *"$library," || $depends == *"$library" ]] ||
    fail "Depends lacks $library: $depends"
done

lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian reported errors or warnings"; }

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/commtest usr/share/man/man1/commtest.1.gz \
            usr/share/applications/org.commtest.commtest.desktop \
            usr/share/metainfo/org.commtest.commtest.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/org.commtest.commtest.svg \
            usr/share/bash-completion/completions/commtest \
            usr/share/doc/commtest/copyright usr/share/doc/commtest/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
if dpkg-deb -c "$deb" | grep -E '/include/|\.a$|/cmake/'; then
  fail "the library's development files belong to the development install, not the package"
fi

desktop-file-validate "$root/usr/share/applications/org.commtest.commtest.desktop" ||
  fail "desktop-file-validate"
grep -qx 'Categories=Development;[A-Za-z]*;' "$root/usr/share/applications/org.commtest.commtest.desktop" ||
  fail "Categories must be Development and one more"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.commtest.commtest.metainfo.xml" \
  >"$work/appstream" 2>&1 || { cat "$work/appstream" >&2; fail "appstreamcli validate"; }

gzip -t "$root/usr/share/man/man1/commtest.1.gz" "$root/usr/share/doc/commtest/changelog.gz" ||
  fail "the manual page or the changelog is not gzip"
# The version is set once (project() in CMakeLists.txt); the files that must name it too
# are checked against it, so a new version cannot leave one behind.
zcat "$root/usr/share/doc/commtest/changelog.gz" >"$work/changelog"
zcat "$root/usr/share/man/man1/commtest.1.gz" >"$work/commtest.1"
sed -n 1p "$work/changelog" | grep -qF "commtest ($version)" || fail "the changelog's first entry is not $version"
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/org.commtest.commtest.metainfo.xml" ||
  fail "the AppStream metadata has no release $version"
grep -q "^\.TH COMMTEST 1 .*\"commtest $version\"" "$work/commtest.1" ||
  fail "the manual page's header does not name version $version"

MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/commtest.1.gz" >"$work/man.txt" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man reported warnings"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -qx "$section" "$work/man.txt" || fail "the manual page has no $section section"
done
grep -q COMMTEST_COM "$work/man.txt" || fail "the manual page does not describe COMMTEST_COM<n>"

# The unpacked program, with no display at all: --version must need none.
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/commtest" --version 2>"$work/version.err") ||
  status=$?
[ $status -eq 0 ] || { cat "$work/version.err" >&2; fail "commtest --version exited $status"; }
[[ $out == *"$version"* ]] || fail "commtest --version printed \"$out\", not the package's version $version"
# Every long option the program offers is in the manual page and in the completion.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/commtest" --help >"$work/help.txt" 2>&1 || fail "commtest --help exited $?"
options=$(grep -oE -- '--[a-z][a-z-]+' "$work/help.txt" | sort -u)
[ -n "$options" ] || fail "commtest --help lists no options: $(cat "$work/help.txt")"
sed 's/\\-/-/g' "$work/commtest.1" >"$work/commtest.1.plain"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$work/commtest.1.plain" ||
    fail "the manual page does not describe $option"
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" "$root/usr/share/bash-completion/completions/commtest" ||
    fail "the bash completion does not offer $option"
done
# The unpacked program's self-test on its own loopback plug, with no display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/commtest" --selftest loop >"$work/selftest.txt" 2>&1 ||
  fail "commtest --selftest loop exited $?: $(cat "$work/selftest.txt")"
grep -q "^verdict: PASS" "$work/selftest.txt" || fail "commtest --selftest loop: $(cat "$work/selftest.txt")"

echo "check_deb: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB), Depends: $depends"
grep -v "running with root privileges" "$work/lintian" | sed "s/^/check_deb: lintian: /" || true
