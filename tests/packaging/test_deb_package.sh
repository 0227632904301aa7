#!/usr/bin/env bash
# test_deb_package.sh BUILD_DIR PACKAGE_DIR VERSION
# Builds the Debian package from the build folder with CPack into PACKAGE_DIR and checks
# it: its name and version, the dependencies computed from the binary plus the Japanese
# font and translations, a stripped binary, files owned by root under /usr only, and
# lintian reporting no errors (its warnings are shown).
set -euo pipefail
build=$1
out=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    exit 1
}
mapfile -t packages < <(find "$out" -maxdepth 1 -name 'pomutaro_*.deb')
[ ${#packages[@]} -eq 1 ] || {
    echo "expected one package in $out, found: ${packages[*]}" >&2
    exit 1
}
deb=${packages[0]}
echo "built $(basename "$deb")"

echo "== Control fields"
field() { dpkg-deb --field "$deb" "$1"; }
expect_equal "Package" pomutaro "$(field Package)"
expect_equal "Version" "$version-1" "$(field Version)"
expect_equal "Architecture" "$(dpkg --print-architecture)" "$(field Architecture)"
expect_equal "file name" "pomutaro_$version-1_$(dpkg --print-architecture).deb" "$(basename "$deb")"
depends=$(field Depends)
echo "Depends: $depends"
for needed in fonts-ipafont-gothic qt6-translations-l10n libqt6widgets6 libqt6gui6 libqt6core6 libc6; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

echo "== Contents"
listing=$(dpkg-deb --contents "$deb")
outside=$(awk '{print $6}' <<<"$listing" | grep -Ev '^\./$|^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
owners=$(awk '{print $2}' <<<"$listing" | sort -u)
expect_equal "owners" "root/root" "$owners"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
case $(file --brief "$unpacked/usr/bin/pomutaro") in
*", stripped"*) ;;
*) fail "/usr/bin/pomutaro is not stripped: $(file --brief "$unpacked/usr/bin/pomutaro")" ;;
esac

echo "== lintian"
# Lintian prints every tag; --fail-on error makes only errors fail the run.
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" || fail "lintian reports errors"

finish
