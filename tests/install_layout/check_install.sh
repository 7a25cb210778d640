#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs: the programs that
# answer --version (the wizard, vortel-cli and vortel-publish, with the nginx site it serves with), the launcher and the metainfo that their validators accept, the icon in every
# hicolor size and as SVG, and man pages that man renders. The installed wizard has no way in for
# scripted input: the test variant that reads an automation script is neither installed nor
# linked into it.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
expect() {
  if [[ ! -s $prefix/$1 ]]; then
    echo "missing: $1"
    failures=$((failures + 1))
  fi
}
for program in vortel vortel-cli vortel-publish; do
  option=--xml
  [[ $program == vortel-publish ]] && option=--releases
  expect "bin/$program"
  "$prefix/bin/$program" --version | grep -q "^$program [0-9]" || { echo "$program --version"; failures=$((failures + 1)); }
  expect "share/man/man1/$program.1.gz"
  if [[ -s $prefix/share/man/man1/$program.1.gz ]]; then
    rendered=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$program.1.gz" 2>&1 | col -b)
    grep -q -- "$option" <<<"$rendered" || { echo "man page of $program does not render its options"; failures=$((failures + 1)); }
    if [[ $program != vortel-publish ]]; then
      for section in ENVIRONMENT FILES; do
        grep -q "^$section" <<<"$rendered" || { echo "man page of $program lacks $section"; failures=$((failures + 1)); }
      done
      for word in VORTEL_DRIVES VORTEL_DEBUG_FILE XDG_STATE_HOME install.journal; do
        grep -q -- "$word" <<<"$rendered" || { echo "man page of $program does not name $word"; failures=$((failures + 1)); }
      done
      if grep -q -- "N=-1" <<<"$rendered"; then echo "man page of $program shows N=-1"; failures=$((failures + 1)); fi
    fi
  fi
done
# One version everywhere: what a user quotes from --version, a man page, the software centre or
# the package's changelog is the same number.
version=$("$prefix/bin/vortel" --version | awk '{print $2}')
same_version() {
  grep -q -F -- "$version" <<<"$2" || { echo "$1 does not say version $version: $2"; failures=$((failures + 1)); }
}
same_version "vortel-cli --version" "$("$prefix/bin/vortel-cli" --version)"
for program in vortel vortel-cli; do
  if [[ -s $prefix/share/man/man1/$program.1.gz ]]; then
    same_version "the man page of $program" "$(zcat "$prefix/share/man/man1/$program.1.gz" | grep '^\.TH')"
  fi
done
same_version "the metainfo" "$(grep -o '<release version="[^"]*"' "$prefix/share/metainfo/example.corvane.Vortel.metainfo.xml")"
same_version "the changelog" "$(zcat "$prefix/share/doc/vortel/changelog.gz" | head -n 1)"

if grep -q -a VORTEL_AUTOMATION "$prefix/bin/vortel"; then
  echo "bin/vortel holds the test automation (VORTEL_AUTOMATION_*)"
  failures=$((failures + 1))
fi
if [[ -e $prefix/bin/vortel-scripted ]]; then
  echo "the test variant bin/vortel-scripted is installed"
  failures=$((failures + 1))
fi
for size in 16 22 24 32 48 64 128 256; do expect "share/icons/hicolor/${size}x${size}/apps/vortel.png"; done
expect share/icons/hicolor/scalable/apps/vortel.svg
expect share/applications/example.corvane.Vortel.desktop
expect share/metainfo/example.corvane.Vortel.metainfo.xml
expect share/doc/vortel/copyright
expect share/doc/vortel/changelog.gz
expect share/vortel/nginx/vortel.conf

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/example.corvane.Vortel.desktop" || failures=$((failures + 1))
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/example.corvane.Vortel.metainfo.xml" >/dev/null ||
    { appstreamcli validate --no-net "$prefix/share/metainfo/example.corvane.Vortel.metainfo.xml"; failures=$((failures + 1)); }
fi
if ((failures > 0)); then
  echo "check_install: $failures problem(s)"
  exit 1
fi
echo "check_install: every file in place and valid"
