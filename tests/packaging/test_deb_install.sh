#!/usr/bin/env bash
# test_deb_install.sh PACKAGE_DIR WITH_X_DESKTOP
# Installs the built package with apt as a user would (root only; no network: every
# dependency must already be installed), starts the installed command on a virtual X desktop
# and checks the window (its class matches the menu entry's StartupWMClass, it carries a
# 32 x 32 icon), then removes the package and checks that none of its files is left.
set -euo pipefail
packages=$1
with_x_desktop=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${db:Status-Status}' pomutaro 2>/dev/null | grep -qx installed ||
    [ -e /usr/bin/pomutaro ]; then
    echo "SKIP: pomutaro is already installed on this machine; leaving it alone"
    exit 77
fi
deb=$(find "$packages" -maxdepth 1 -name 'pomutaro_*.deb' | head -n 1)
[ -n "$deb" ] || {
    echo "no package in $packages (the deb_package test builds it)" >&2
    exit 1
}

purge() {
    DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=120 purge pomutaro
}
work=$(mktemp -d)
installed=no
cleanup() {
    [ "$installed" = no ] || purge >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== apt-get install $(basename "$deb")"
# A copy that apt's unprivileged download user can read.
cp "$deb" "$work/"
chmod 755 "$work"
deb=$work/$(basename "$deb")
chmod 644 "$deb"
# No network here: everything the package depends on must already be installed.
# --trivial-only makes apt refuse, rather than download, anything beyond the package.
installed=maybe
DEBIAN_FRONTEND=noninteractive apt-get -q --trivial-only -o DPkg::Lock::Timeout=120 \
    install --no-install-recommends "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    exit 1
}
installed=yes
dpkg-query -L pomutaro >"$work/files"
[ -x /usr/bin/pomutaro ] || fail "/usr/bin/pomutaro is not installed"
wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/io.github.pomutaro.Pomutaro.desktop)

echo "== The installed command on a virtual X desktop"
# Its own home, so that the program's settings and slot files stay in the test's folder.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_RUNTIME_DIR="$work" "$with_x_desktop" "$here/window_probe.sh" /usr/bin/pomutaro \
    "$wm_class" || fail "the installed program's window is not as the menu entry expects"

echo "== apt-get purge pomutaro"
purge >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    exit 1
}
installed=no
status=$(dpkg-query -W -f='${db:Status-Status}' pomutaro 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "package status after purge: $status"
left=()
while IFS= read -r path; do
    # Folders shared with other packages (/usr, /usr/share/man/...) stay; files must go.
    if [ -e "$path" ] && ! [ -d "$path" ]; then
        left+=("$path")
    fi
done <"$work/files"
for folder in /usr/share/doc/pomutaro; do
    [ ! -e "$folder" ] || left+=("$folder")
done
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"

finish
