#!/usr/bin/env bash
# Builds the Debian package (make-package.sh) and checks it: the file list,
# lintian, the desktop entry, the AppStream metadata, the icons, the manual
# pages and the bash completion; then unpacks it into a scratch root with
# dpkg -x and runs the installed programs from there, the report tool on
# the sample data home, with prices read from the user's configuration
# directory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

deb="$(bash scripts/make-package.sh | tail -n 1)"
echo "== package: $deb"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
app_id=org.brelwick.Brelwick

# --- File list: every file and link, nothing more, nothing less.
expected_files="./usr/bin/brelwick
./usr/bin/brelwick-report
./usr/share/applications/$app_id.desktop
./usr/share/bash-completion/completions/brelwick-report
./usr/share/doc/brelwick/changelog.gz
./usr/share/doc/brelwick/copyright
./usr/share/icons/hicolor/16x16/apps/$app_id.png
./usr/share/icons/hicolor/256x256/apps/$app_id.png
./usr/share/icons/hicolor/48x48/apps/$app_id.png
./usr/share/icons/hicolor/scalable/apps/$app_id.svg
./usr/share/man/man1/brelwick-report.1.gz
./usr/share/man/man1/brelwick.1.gz
./usr/share/metainfo/$app_id.metainfo.xml"
actual_files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)"
if [ "$actual_files" != "$(LC_ALL=C sort <<<"$expected_files")" ]; then
  fail "file list differs (- expected, + packaged):"
  diff <(LC_ALL=C sort <<<"$expected_files") <(echo "$actual_files") >&2 || true
fi
owners="$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"
[ -z "$owners" ] || fail "files not owned by root: $owners"

# --- The dependencies come from the binaries.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "== Depends: $depends"
for lib in libc6 libqt6widgets6 libsqlite3-0 libicu72 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done

# --- lintian: no error and no warning; overrides carry their reasons.
if ! lintian --fail-on error,warning --info "$deb" >"$work/lintian.txt" 2>&1; then
  fail "lintian:"
  cat "$work/lintian.txt" >&2
fi
sed 's/^/lintian: /' "$work/lintian.txt"

# --- Unpack into a scratch root.
root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"

# --- Desktop entry, its icon and the metadata.
desktop="$root/usr/share/applications/$app_id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.txt" 2>&1 ||
  { fail "appstreamcli validate"; cat "$work/appstream.txt" >&2; }
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metadata's launchable is not $app_id.desktop"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ "$icon" = "$app_id" ] || fail "Icon=$icon"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png is not a ${size}x${size} PNG"
done

# --- Manual pages: render without a single warning, with their sections.
for page in brelwick-report brelwick; do
  man_file="$root/usr/share/man/man1/$page.1.gz"
  if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_file" >"$work/$page.txt" 2>"$work/$page.warn" ||
    [ -s "$work/$page.warn" ]; then
    fail "man $page:"
    cat "$work/$page.warn" >&2
  fi
done
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
  grep -q "^$section" "$work/brelwick-report.txt" || fail "brelwick-report(1) has no $section section"
done
for option in --days --include-zero --sessions --trend --trend-csv --csv --json --price --quota --help CODEX_HOME prices.json; do
  grep -q -- "$option" "$work/brelwick-report.txt" || fail "brelwick-report(1) does not mention $option"
done

# --- Bash completion: what each partial command line completes to.
complete_with() {  # the words of a command line, the last one being completed
  bash -c 'source "$1"; shift
           complete -p brelwick-report >/dev/null 2>&1 || { echo "(no completion registered)"; exit; }
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
           _brelwick_report
           if ((${#COMPREPLY[@]})); then printf "%s\n" "${COMPREPLY[@]}"; fi' \
    _ "$root/usr/share/bash-completion/completions/brelwick-report" "$@" | LC_ALL=C sort | tr '\n' ' '
}
mkdir -p "$work/files/sub"
touch "$work/files/report.csv" "$work/files/report.json"
check_completion() {  # expected, then the words
  local expected="$1" got
  shift
  got="$(complete_with "$@")"
  [ "$got" = "$expected" ] || fail "completion of '$*': got '$got', expected '$expected'"
}
check_completion "--trend --trend-csv " brelwick-report --tr
check_completion "day month " brelwick-report --days 7 --trend ""
check_completion "month " brelwick-report --trend = m
check_completion "--include-zero " brelwick-report --inc
check_completion "--quota " brelwick-report --q
check_completion "$work/files/report.csv $work/files/report.json $work/files/sub " brelwick-report --csv "$work/files/"
check_completion "$work/files/report.json " brelwick-report --trend day --json "$work/files/report.j"
check_completion "$work/files/report.csv " brelwick-report --trend-csv "$work/files/report.c"
check_completion "" brelwick-report --days ""
check_completion "--sessions " brelwick-report --s
check_completion "" brelwick-report --sess ""

# --- The installed programs, from the scratch root.
"$bin/brelwick-report" --help >"$work/help.txt" || fail "brelwick-report --help exited with $?"
head -n 1 "$work/help.txt" | grep -q '^usage: brelwick-report' || fail "--help printed: $(head -n 1 "$work/help.txt")"

sample="$(bash scripts/make-sample-home.sh "$work/codex-home")"
report() {  # runs the installed report tool on the sample home with a fresh user
  env -i PATH="$bin:/usr/bin:/bin" LANG=C.UTF-8 TZ=UTC CODEX_HOME="$sample" HOME="$work/user" "$@"
}
mkdir -p "$work/user"
report brelwick-report --trend day >"$work/report.txt" 2>"$work/report.err" ||
  fail "the report on the sample home exited with $?: $(cat "$work/report.err")"
[ "$(head -n 1 "$work/report.txt")" = "Codex 数据源:$sample/state_5.sqlite" ] ||
  fail "report's first line: $(head -n 1 "$work/report.txt")"
grep -q '^按天趋势$' "$work/report.txt" || fail "the report has no day table"
[ ! -e "$work/user/.config" ] || fail "a report run created $work/user/.config"
sed 's/^/report: /' "$work/report.txt" | head -n 12

# Prices: the user's configuration directory counts, the directory of the
# executable does not.
echo '{"gpt-5.5": 1000}' >"$bin/prices.json"
report brelwick-report >"$work/beside.txt" 2>&1 || fail "a price file beside the executable stopped the run"
rm "$bin/prices.json"
report brelwick-report >"$work/plain.txt" 2>&1 || fail "the plain report exited with $?"
cmp -s "$work/beside.txt" "$work/plain.txt" || fail "a price file beside the executable was read"
mkdir -p "$work/user/.config/brelwick"
echo '{"gpt-5.5": 1000}' >"$work/user/.config/brelwick/prices.json"
report brelwick-report >"$work/config.txt" 2>&1 || fail "the report with a user price file exited with $?"
! cmp -s "$work/plain.txt" "$work/config.txt" || fail "~/.config/brelwick/prices.json was not read"
mkdir -p "$work/xdg/brelwick"
echo '{' >"$work/xdg/brelwick/prices.json"
status=0
report XDG_CONFIG_HOME="$work/xdg" brelwick-report >/dev/null 2>"$work/xdg.err" || status=$?
[ "$status" = 1 ] && grep -q "$work/xdg/brelwick/prices.json" "$work/xdg.err" ||
  fail "a malformed \$XDG_CONFIG_HOME/brelwick/prices.json: status $status, $(cat "$work/xdg.err")"

# The viewer starts and keeps running until it is stopped.
status=0
env -i PATH="$bin:/usr/bin:/bin" LANG=C.UTF-8 HOME="$work/user" CODEX_HOME="$sample" QT_QPA_PLATFORM=offscreen \
  timeout 5 brelwick >"$work/viewer.log" 2>&1 || status=$?
[ "$status" = 124 ] || { fail "the viewer ended with status $status"; cat "$work/viewer.log" >&2; }

if [ "$failures" -ne 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed"
