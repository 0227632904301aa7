#!/usr/bin/env bash
# test_install_tree.sh BUILD_DIR VERSION
# Installs the build into a temporary root (prefix /usr) and checks what a desktop finds
# there: the menu entry and the AppStream metadata pass their validators and name the same
# application, the icons have the sizes their folders say, the manual pages are compressed
# as Debian wants and format without warnings, every version number agrees, and the
# installed command answers --help and --version without a display.
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || {
    cat "$root.log" >&2
    rm -f "$root.log"
    exit 1
}
rm -f "$root.log"
usr=$root/usr
desktop=$usr/share/applications/$app_id.desktop
metainfo=$usr/share/metainfo/$app_id.metainfo.xml

echo "== Files"
for file in bin/pomutaro "share/applications/$app_id.desktop" "share/metainfo/$app_id.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$app_id.svg" share/man/man1/pomutaro.1.gz \
    share/man/ja/man1/pomutaro.1.gz share/doc/pomutaro/copyright \
    share/doc/pomutaro/changelog.Debian.gz; do
    [ -f "$usr/$file" ] || fail "/usr/$file is not installed"
done
[ -x "$usr/bin/pomutaro" ] || fail "/usr/bin/pomutaro is not executable"
# The clipboard keeper alone, which the program finds from its own place.
[ -x "$usr/libexec/pomutaro/pomutaro-keeper" ] ||
    fail "/usr/libexec/pomutaro/pomutaro-keeper is not installed as a program"
# The desktops' shortcut stores: a module that the program loads from its own place when
# shortcuts are read or written, so that no start loads GIO.
module=$(find "$usr/lib" -path '*/pomutaro/pomutaro-shortcut-stores.so')
[ -n "$module" ] || fail "pomutaro-shortcut-stores.so is not installed in a pomutaro folder of /usr/lib"
[ -z "$module" ] || expect_equal "the module's mode" 644 "$(stat -c %a "$module")"
if readelf -d "$usr/bin/pomutaro" | grep -qE 'NEEDED.*lib(gio|gobject)-2\.0'; then
    fail "/usr/bin/pomutaro loads GIO at every start"
fi
unexpected=$(find "$root" -mindepth 1 -not -path "$usr" -not -path "$usr/*")
[ -z "$unexpected" ] || fail "installed outside /usr: $unexpected"

echo "== Validators"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"

echo "== One application id everywhere"
entry() { sed -n "s/^$1=//p" "$desktop"; }
expect_equal "desktop Icon" "$app_id" "$(entry Icon)"
# KWin grants its fake input (the paste key) to the program that the entry names by its
# full path and that asks for it.
expect_equal "desktop Exec" /usr/bin/pomutaro "$(entry Exec)"
expect_equal "desktop X-KDE-Wayland-Interfaces" org_kde_kwin_fake_input "$(entry X-KDE-Wayland-Interfaces)"
expect_equal "desktop Name" "ぽむたろ" "$(entry Name)"
expect_equal "desktop Categories" "Utility;" "$(entry Categories)"
for key in 'Comment' 'Comment\[ja\]' 'GenericName' 'GenericName\[ja\]' 'Keywords' 'Keywords\[ja\]'; do
    [ -n "$(entry "$key")" ] || fail "desktop entry has no $key"
done
# The window's instance name is the command's name (Qt takes it from argv[0]).
expect_equal "desktop StartupWMClass" pomutaro "$(entry StartupWMClass)"
expect_equal "metainfo id" "$app_id" "$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")"
expect_equal "metainfo launchable" "$app_id.desktop" \
    "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
expect_equal "metainfo project_license" MIT \
    "$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")"
grep -q '<p xml:lang="ja">' "$metainfo" || fail "metainfo has no Japanese description"

echo "== Icons"
sizes=()
for folder in "$usr"/share/icons/hicolor/*x*/apps; do
    size=$(basename "$(dirname "$folder")")
    sizes+=("$size")
    icon=$folder/$app_id.png
    [ -f "$icon" ] || {
        fail "$size has no $app_id.png"
        continue
    }
    expect_equal "PNG size in $size" "${size/x/ x }" \
        "$(file --brief "$icon" | sed -n 's/^PNG image data, \([0-9]* x [0-9]*\),.*/\1/p')"
done
expect_equal "icon sizes" "16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256" \
    "$(printf '%s\n' "${sizes[@]}" | sort -V | xargs)"
colours=$(identify -format '%k' "$usr/share/icons/hicolor/32x32/apps/$app_id.png")
[ "$colours" -le 16 ] || fail "the 32x32 icon has $colours colours, not at most 16"
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/$app_id.svg" || fail "scalable icon is no SVG"

echo "== Licence"
grep -q '^Files: \*$' "$usr/share/doc/pomutaro/copyright" || fail "copyright has no Files: * paragraph"
grep -q '^License: Expat$' "$usr/share/doc/pomutaro/copyright" || fail "copyright names no MIT (Expat) licence"
grep -q '^MIT License$' "$here/../../LICENSE" || fail "LICENSE is not the MIT licence"

echo "== Manual pages and changelog"
for page in man/man1/pomutaro.1.gz man/ja/man1/pomutaro.1.gz doc/pomutaro/changelog.Debian.gz; do
    # gzip -9n: maximal compression, no original name, no time stamp.
    description=$(file --brief "$usr/share/$page")
    case $description in
    *"max compression"*) ;;
    *) fail "$page is not compressed with gzip -9: $description" ;;
    esac
    case $description in
    *was* | *"last modified"*) fail "$page keeps a file name or time stamp: $description" ;;
    esac
done
for page in man/man1/pomutaro.1.gz man/ja/man1/pomutaro.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$usr/share/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page formats with warnings: $warnings"
done

echo "== Versions agree with $version"
expect_equal "changelog version" "$version-1" \
    "$(zcat "$usr/share/doc/pomutaro/changelog.Debian.gz" | head -n 1 | sed -n 's/^pomutaro (\(.*\)).*/\1/p')"
expect_equal "newest metainfo release" "$version" \
    "$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n 1)"
grep -q "\"pomutaro $version\"" <(zcat "$usr/share/man/man1/pomutaro.1.gz") ||
    fail "the manual page does not name version $version"

echo "== The installed command without a display"
run_without_display() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/pomutaro" "$@"
}
if output=$(run_without_display --version 2>&1); then
    expect_equal "--version" "ぽむたろ (pomutaro) $version" "$(head -n 1 <<<"$output")"
    grep -q 'License: MIT' <<<"$output" || fail "--version names no MIT licence: $output"
else
    fail "--version exits with $?: $output"
fi
if output=$(run_without_display --help 2>&1); then
    grep -q '^使い方: pomutaro' <<<"$output" || fail "--help has no Japanese usage: $output"
    grep -q '^Usage: pomutaro' <<<"$output" || fail "--help has no English usage: $output"
else
    fail "--help exits with $?: $output"
fi
# GNOME's store comes from the module; with settings in memory alone it writes nothing and
# says that it could not reach them.
output=$(XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=memory run_without_display --shortcuts paste 2>&1) &&
    fail "--shortcuts paste wrote settings that are kept in memory alone: $output"
grep -q 'Could not reach the shortcut settings of GNOME' <<<"$output" ||
    fail "--shortcuts paste on GNOME does not answer as expected: $output"
grep -q 'Cannot load' <<<"$output" && fail "the installed command does not find its module: $output"

finish
