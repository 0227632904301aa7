#!/usr/bin/env bash
# install-deps.sh LIST...
# Installs the Debian packages of the named lists (scripts/packages/LIST.txt, or the path
# of a list file) that are not installed yet. Never removes a package: a package whose
# installation would remove another is left out, with what it would remove, and the rest
# is installed. Runs apt-get as root, or through sudo for another user.
#
# A list holds one line per need: a package, or packages that go together; a line
# "A | B C" takes the first choice that is installed or installs without removing
# anything (here A, else B and C together). "#" starts a comment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -eq 0 ]; then
    lists=("$here"/packages/*.txt)
    lists=("${lists[@]##*/}")
    echo "usage: $0 LIST... (one or more of: ${lists[*]%.txt})" >&2
    exit 64
fi

list_file() {
    case $1 in
    */*) echo "$1" ;;
    *) echo "$here/packages/$1.txt" ;;
    esac
}

files=()
for list in "$@"; do
    files+=("$(list_file "$list")")
    [ -f "${files[-1]}" ] || { echo "no package list ${files[-1]}" >&2; exit 64; }
done

# The wanted lines of the lists, cleaned: no comments, single spaces, choices split by "|".
wanted_lines() {
    local file
    for file in "${files[@]}"; do
        sed -e 's/#.*//' -e 's/[[:space:]]\+/ /g' -e 's/^ //; s/ $//; s/ *| */|/g' "$file"
    done | sed '/^$/d' | sort -u
}
mapfile -t lines < <(wanted_lines)

# What is installed already, asked of dpkg once for every package named.
declare -A is_installed=()
# shellcheck disable=SC2046 # every package name of every line
while read -r package status; do
    if [ "$status" = installed ]; then
        is_installed[$package]=1
    fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $(printf '%s\n' "${lines[@]}" | tr '|' ' ') 2>/dev/null || true)

installed() {
    local package
    for package in "$@"; do
        [ -n "${is_installed[$package]:-}" ] || return 1
    done
}

# Each wanted line that is not met yet.
needs=()
for line in "${lines[@]}"; do
    IFS='|' read -r -a choices <<<"$line"
    met=no
    for choice in "${choices[@]}"; do
        # shellcheck disable=SC2086 # a choice is a list of package names
        installed $choice && met=yes && break
    done
    [ "$met" = yes ] || needs+=("$line")
done
[ ${#needs[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"
}
"${as_root[@]}" apt-get update -q

# What installing the packages would remove (a simulation, which needs no root);
# "unknown" when apt cannot install them at all.
removals() {
    local plan
    plan=$(apt-get -s install --no-install-recommends "$@" 2>&1) || { echo unknown; return; }
    echo "$plan" | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ' | sed 's/ $//'
}

# The first choice of each line, the one taken when nothing would be removed.
read -r -a first_choices <<<"$(printf '%s\n' "${needs[@]}" | sed 's/|.*//' | tr '\n' ' ')"
if [ -z "$(removals "${first_choices[@]}")" ]; then
    wanted=("${first_choices[@]}")
else
    # Something would go: choose line by line, leaving out what would remove a package.
    wanted=()
    for need in "${needs[@]}"; do
        IFS='|' read -r -a choices <<<"$need"
        chosen=""
        for choice in "${choices[@]}"; do
            # shellcheck disable=SC2086
            removed=$(removals $choice)
            if [ -z "$removed" ] || [ "$removed" = unknown ]; then
                chosen=$choice # an unknown package fails the install below, loudly
                break
            fi
            echo "Not installing $choice: it would remove $removed"
        done
        if [ -n "$chosen" ]; then
            # shellcheck disable=SC2206
            wanted+=($chosen)
        else
            echo "Going on without ${need//|/ or }"
        fi
    done
fi
[ ${#wanted[@]} -eq 0 ] && exit 0
echo "Installing: ${wanted[*]}"
apt_get install -y --no-install-recommends --no-remove "${wanted[@]}"
