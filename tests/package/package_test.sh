#!/usr/bin/env bash
# Tests of the program as a Linux install. Each command makes its own scratch folder.
#   deb BUILD SOURCE      the Debian package: its contents, lintian, and the program unpacked
#                         from it started once headless
#   install BUILD SOURCE  `cmake --install` into a prefix the user cannot write, started as a
#                         normal user
#   entry SOURCE BUILD    the desktop entry and the AppStream data (as written and as the build
#                         made it) pass their validators
#   hooks PLAIN [WITH]    the program built without test hooks holds none of their names (and
#                         the one built with them, when given, all: the search finds them)
# The program of a build with -DVRK_TEST_HOOKS=ON is started with its start check, which shows
# the window and reports what it found; that of a build without them, as the package ships it,
# only answers --version and --help, which need no display, and is searched for the names.
# Exit 77 (skipped) only when a tool is missing.
set -euo pipefail

command="$1"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
need() { for t in "$@"; do command -v "$t" >/dev/null || skip "$t is not installed (scripts/deps package)"; done; }

# In /tmp whatever TMPDIR says: the normal user of the install test must reach the prefix.
scratch="$(mktemp -d /tmp/vrk-package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"

validate_entry() { # DESKTOP METAINFO
  desktop-file-validate "$1" || fail "desktop-file-validate $1"
  grep -qx 'Categories=Game;' "$1" || fail "one main category expected in $1"
  grep -qx 'StartupWMClass=Vorkal' "$1" || fail "StartupWMClass missing in $1"
  appstreamcli validate --no-net "$2" || fail "appstreamcli validate $2"
}

tree() { (cd "$1" && find . -printf '%p %m %s\n' | sort); }

# The hooks a build with them holds; VRK_TEST_BATCH is gone from every build.
hook_names=(VRK_QUIT_WHEN_SHOWN VRK_START_CHECK)
hooks_in() { # EXECUTABLE: the hook names it holds, one a line
  local name
  for name in VRK_TEST_BATCH "${hook_names[@]}"; do
    if grep -qaF "$name" "$1"; then echo "$name"; fi
  done
}
no_hooks() { # EXECUTABLE
  local found
  found=$(hooks_in "$1")
  [ -z "$found" ] || fail "$1 holds the test hooks" $found
}
# Whether BUILD was made with the test hooks.
has_hooks() { grep -qx 'VRK_TEST_HOOKS:BOOL=ON' "$1/CMakeCache.txt"; }

# Starts the program once with the start check; its report goes to $scratch/report.
start_check() { # EXECUTABLE HOME XDG_DATA_HOME(or "") [WRAPPER...], the wrapper running it as a user
  local exe="$1" home="$2" data="${3:-}"
  shift 3
  local env=(PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config"
             QT_QPA_PLATFORM=offscreen VRK_START_CHECK=1)
  [ -n "$data" ] && env+=(XDG_DATA_HOME="$data")
  # The time-out only keeps a hung start from blocking the suite.
  if ! "$@" env -i "${env[@]}" timeout 60 "$exe" >"$scratch/report" 2>"$scratch/stderr"; then
    cat "$scratch/report" "$scratch/stderr" >&2
    fail "the start check of $exe did not pass"
  fi
  cat "$scratch/report"
}

# Starts a program without the hooks: --version and --help with no display at all, as the user
# the wrapper names. Both answer with status 0 and write nothing in HOME.
start_plain() { # EXECUTABLE HOME BUILD [WRAPPER...]
  local exe="$1" home="$2" build="$3"
  shift 3
  no_hooks "$exe"
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  local env=(PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config")
  [ "$("$@" env -i "${env[@]}" timeout 60 "$exe" --version)" = "Vorkal $version" ] ||
    fail "$exe --version does not answer Vorkal $version"
  "$@" env -i "${env[@]}" timeout 60 "$exe" --help >"$scratch/report" ||
    fail "$exe --help failed"
  grep -q -- '--version' "$scratch/report" || fail "$exe --help lists no --version"
  [ -z "$(ls -A "$home")" ] || fail "$exe wrote in $home: $(ls -A "$home")"
}

expect_line() { grep -qxF "$1" "$scratch/report" || fail "expected \"$1\" in the report"; }

# The shipped templates and packs were found, the window showed, and the settings were
# written in the user's folder.
# The systemd user units and the bash completion below an installed PREFIX, whose program runs
# from RUNS_AT: the service starts `vorkal fetch` there, the timer every 15 minutes and is
# not enabled by the install, and the completion offers the commands.
check_extras() { # PREFIX RUNS_AT
  local units="$1/lib/systemd/user"
  grep -qxF "ExecStart=$2/bin/vorkal fetch" "$units/vorkal-fetch.service" ||
    fail "the service does not start $2/bin/vorkal fetch"
  grep -qxF "OnCalendar=*:0/15" "$units/vorkal-fetch.timer" || fail "the timer is not every 15 minutes"
  grep -qxF "WantedBy=timers.target" "$units/vorkal-fetch.timer" || fail "the timer cannot be enabled"
  [ ! -e "$1/lib/systemd/user/timers.target.wants" ] || fail "the timer comes enabled"
  local offered
  offered=$(bash -c 'source "$1"; COMP_WORDS=(vorkal ""); COMP_CWORD=1; _vorkal
    echo "${COMPREPLY[*]}"; COMP_WORDS=(vorkal post --b); COMP_CWORD=2; _vorkal
    echo "${COMPREPLY[*]}"' - "$1/share/bash-completion/completions/vorkal")
  [ "$offered" = "post fetch --help --version
--board" ] || fail "the completion offers: $offered"
}

check_report() { # SHIPPED USER SOURCE
  expect_line "mode: installed"
  expect_line "shipped folder: $1"
  expect_line "user folder: $2"
  expect_line "settings: $2/settings.xml"
  local templates packs
  templates=$(find "$3/data/Templates" -name '*.tpl' | wc -l)
  packs=$(find "$3/data/Language" -name '*.ini' | wc -l)
  grep -q "^templates: $templates |" "$scratch/report" || fail "expected $templates templates"
  grep -q "^packs: $packs |" "$scratch/report" || fail "expected $packs language packs"
  grep -q '^window: shown ' "$scratch/report" || fail "the window did not show"
  [ -f "$2/settings.xml" ] || fail "no settings.xml in $2"
  [ "$(stat -c %a "$2")" = 700 ] || fail "$2 is not private to the user"
}

case "$command" in
entry)
  need desktop-file-validate appstreamcli
  source="$2" build="$3"
  for metainfo in "$source/resources/org.example.vorkal.metainfo.xml" \
    "$build/doc/org.example.vorkal.metainfo.xml"; do
    validate_entry "$source/resources/org.example.vorkal.desktop" "$metainfo"
  done
  # GPL-3.0-or-later: the full text as Debian ships it, and the identifier in the metadata.
  cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 ||
    fail "LICENSE is not the GPL-3 text of /usr/share/common-licenses"
  grep -qxF '  <project_license>GPL-3.0-or-later</project_license>' \
    "$source/resources/org.example.vorkal.metainfo.xml" || fail "the metainfo file names no licence"
  ;;

deb)
  need cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli
  build="$2" source="$3"
  cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  deb="$scratch/out/vorkal_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no $deb"

  # Dependencies found by dpkg-shlibdeps, not written by hand.
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libqt6widgets6 libcurl4 libxml2 libsodium23; do
    [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
  done
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files"
  for f in /usr/bin/vorkal /usr/share/applications/org.example.vorkal.desktop \
    /usr/share/metainfo/org.example.vorkal.metainfo.xml /usr/share/man/man1/vorkal.1.gz \
    /usr/share/doc/vorkal/copyright /usr/share/doc/vorkal/changelog.gz \
    /usr/share/icons/hicolor/scalable/apps/vorkal.svg /usr/share/vorkal/Help/en/sources/main.htm \
    /usr/share/vorkal/Language/english.ini /usr/share/vorkal/Templates/open_killboard.tpl \
    /usr/lib/systemd/user/vorkal-fetch.service /usr/lib/systemd/user/vorkal-fetch.timer \
    /usr/share/bash-completion/completions/vorkal; do
    grep -qxF "$f" "$scratch/files" || fail "$f is not in the package"
  done
  for size in 16 32 48 64 128 256; do
    grep -qxF "/usr/share/icons/hicolor/${size}x$size/apps/vorkal.png" "$scratch/files" ||
      fail "no $size px icon"
  done
  [ "$(dpkg-parsechangelog -l "$source/resources/debian/changelog" -S Version)" = "$version" ] || fail "resources/debian/changelog does not start with $version"
  grep -q "<release version=\"$version\"" "$source/resources/org.example.vorkal.metainfo.xml" ||
    fail "the metainfo file names no release $version"

  # A home page is named only when the build was given one, and then everywhere alike.
  home=$(sed -n 's/^VRK_HOME_PAGE:STRING=//p' "$build/CMakeCache.txt")
  [ "$(dpkg-deb -f "$deb" Homepage)" = "$home" ] || fail "the package's Homepage is not \"$home\""
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/org.example.vorkal.metainfo.xml \
    >"$scratch/metainfo"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vorkal/copyright >"$scratch/copyright"
  grep -qxF 'SPDX-License-Identifier: GPL-3.0-or-later' "$scratch/copyright" ||
    fail "the copyright file names no licence"
  if [ -n "$home" ]; then
    grep -qxF "  <url type=\"homepage\">$home</url>" "$scratch/metainfo" ||
      fail "the metainfo file does not name $home"
    grep -qxF "Home page: $home" "$scratch/copyright" || fail "the copyright file does not name $home"
  else
    ! grep -q 'homepage' "$scratch/metainfo" || fail "the metainfo file names a home page"
    ! grep -q 'Home page' "$scratch/copyright" || fail "the copyright file names a home page"
  fi

  lintian --fail-on error "$deb" ||
    fail "lintian reports errors"

  root="$scratch/root"
  dpkg-deb -x "$deb" "$root"
  check_extras "$root/usr" /usr
  validate_entry "$root/usr/share/applications/org.example.vorkal.desktop" \
    "$root/usr/share/metainfo/org.example.vorkal.metainfo.xml"
  before=$(tree "$root")
  mkdir -p "$scratch/home"
  if has_hooks "$build"; then
    start_check "$root/usr/bin/vorkal" "$scratch/home" "$scratch/data"
    check_report "$root/usr/share/vorkal" "$scratch/data/vorkal" "$source"
  else
    start_plain "$root/usr/bin/vorkal" "$scratch/home" "$build"
  fi
  [ "$(tree "$root")" = "$before" ] || fail "the program wrote among its installed files"
  ;;

install)
  need cmake
  build="$2" source="$3"
  prefix="$scratch/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  home="$scratch/home"
  mkdir -p "$home"
  if [ "$(id -u)" -eq 0 ]; then
    # Root may write anywhere, so the program runs as a user who owns nothing of the prefix.
    need setpriv
    user=nobody
    id "$user" >/dev/null 2>&1 || skip "no user $user to run as"
    chown -R "$user:" "$home"
    as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
  else
    chmod -R a-w "$prefix"
    trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
    as=()
  fi
  check_extras "$prefix" "$prefix"
  before=$(tree "$prefix")
  # No XDG_DATA_HOME: the default below the home folder, made with its parents.
  if has_hooks "$build"; then
    start_check "$prefix/bin/vorkal" "$home" "" "${as[@]}"
    check_report "$prefix/share/vorkal" "$home/.local/share/vorkal" "$source"
    [ "$(stat -c %U "$home/.local/share/vorkal")" = "${user:-$(id -un)}" ] ||
      fail "the user's folder does not belong to the user who ran the program"
  else
    start_plain "$prefix/bin/vorkal" "$home" "$build" "${as[@]}"
  fi
  [ "$(tree "$prefix")" = "$before" ] || fail "the program wrote into its prefix"
  ;;
hooks)
  no_hooks "$2"
  if [ -n "${3:-}" ]; then
    [ "$(hooks_in "$3" | wc -l)" = "${#hook_names[@]}" ] ||
      fail "$3, built with the test hooks, holds only" $(hooks_in "$3")
  fi
  ;;
*)
  fail "unknown command $command"
  ;;
esac
echo "passed"
