#!/usr/bin/env bash
# Checks the include direction of the source tree. Each folder may include its own headers and those of the
# folders it links (see the order below); a test or benchmark folder may include what its folder may, plus
# the shared test helpers (tests) or the shared benchmark book (benchmarks; it follows the book store's rules).
# The core folders (storage, bookstore, sharing) must not include widget headers, since hosts and the relay
# run without a display. A header of another folder is named with its folder
# ("bookstore/germ.h"); a short name must be a file of the including file's own directory or a generated one.
# Prints every offending line as "file:line: reason" and fails when there is one.
#
#   scripts/check-layout.sh [source root]
# QT_WIDGETS_HEADERS may name Qt's QtWidgets header folder; otherwise it is looked for.
set -uo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2

# What each folder may include, itself first. The frame code is linked alone by the relay: Qt only.
declare -A allowed=(
    [storage]="storage"
    [bookstore]="bookstore storage"
    [sharing/frame]="sharing/frame"
    [sharing]="sharing sharing/frame bookstore storage"
    [resources]="resources"
    [shell]="shell resources sharing/frame bookstore storage"
    [fields]="fields shell resources sharing sharing/frame bookstore storage"
    [workspace]="workspace fields shell resources sharing sharing/frame bookstore storage"
    [catalogue]="catalogue shell resources sharing sharing/frame bookstore storage"
    [app]="app catalogue workspace fields shell resources sharing sharing/frame bookstore storage"
    [relay]="relay sharing/frame"
)
headless="storage bookstore sharing sharing/frame"
# Test programs outside app/ that link every library, like the program itself, and the shared test helpers.
declare -A programs=(
    [tests/shell/helpers/screenshots.cpp]="tests/app"
)
# Tests that put a page together with what the program wires to it, and the one folder each may reach beyond
# its own folder's rules (their CMakeLists.txt links it): the session with a real client thread, the branch
# import dropped onto a real book form, the catalogue's reminders shown in the window's events list; and the
# thumbnail benchmark, which measures the decoder bombs of the tests with the tests' own pictures and bounded
# child (header only).
declare -A testReaches=(
    [tests/shell/testNetworkSession.cpp]="sharing"
    [tests/catalogue/testBranchImport.cpp]="workspace"
    [tests/catalogue/testEventsList.cpp]="fields"
    [bench/bookstore-thumbnails/benchthumbnails.cpp]="tests/support"
)

# The folder a path belongs to, in REPLY: "sharing/frame" for the frame code, else its first component;
# tests and benchmarks by their own folder ("tests/shell", "bench/bookstore-index").
unitOf() {
    local path="$1" rest
    case "$path" in
        sharing/frame/*) REPLY="sharing/frame" ;;
        tests/*/* | bench/*/*)
            rest="${path#*/}"
            REPLY="${path%%/*}/${rest%%/*}"
            ;;
        */*) REPLY="${path%%/*}" ;;
        *) REPLY="" ;;
    esac
}

# The folder whose rules a unit follows, in REPLY: a test or benchmark folder those of its folder
# ("bookstore-index" counts as "bookstore"); the shared test helpers may include anything.
rulesOf() {
    local unit="$1"
    case "$unit" in
        tests/support) REPLY="app" ;;
        bench/support) REPLY="bookstore" ;;
        tests/* | bench/*)
            REPLY="${unit#*/}"
            REPLY="${REPLY%%-*}"
            ;;
        *) REPLY="$unit" ;;
    esac
}

mayInclude() {
    local unit="$1" target="$2" list
    [ "$unit" = "$target" ] && return 0
    case "$unit" in tests/*) [ "$target" = "tests/support" ] && return 0 ;; esac
    case "$unit" in bench/*) [ "$target" = "bench/support" ] && return 0 ;; esac
    # The shared test helpers also start our relay for the host's tests.
    [ "$unit" = "tests/support" ] && [ "$target" = "relay" ] && return 0
    rulesOf "$unit"
    list=" ${allowed[$REPLY]:-} "
    [[ "$list" == *" $target "* ]]
}

findWidgetHeaders() {
    if [ -n "${QT_WIDGETS_HEADERS:-}" ] && [ -d "$QT_WIDGETS_HEADERS" ]; then
        echo "$QT_WIDGETS_HEADERS"
        return
    fi
    local base
    for base in "$(qmake -query QT_INSTALL_HEADERS 2>/dev/null)" "$(qtpaths --query QT_INSTALL_HEADERS 2>/dev/null)" \
        /usr/include/*/qt5 /usr/include/qt5 /usr/include/qt; do
        if [ -n "$base" ] && [ -d "$base/QtWidgets" ]; then
            echo "$base/QtWidgets"
            return
        fi
    done
}

folders=(storage bookstore sharing resources shell fields workspace catalogue app relay tests bench)
present=()
for f in "${folders[@]}"; do [ -d "$f" ] && present+=("$f"); done
mapfile -t sources < <(find "${present[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) | sort)

# Every file name of the tree, to tell a header of another folder from a generated one.
declare -A known=()
for f in "${sources[@]}"; do known["${f##*/}"]="$f"; done

declare -A widgetHeader=()
widgetDir="$(findWidgetHeaders)"
if [ -n "$widgetDir" ]; then
    for h in "$widgetDir"/*; do widgetHeader["${h##*/}"]=1; done
else
    echo "check-layout: QtWidgets headers not found; only <QtWidgets/...> includes are checked" >&2
fi

failures=0
fail() {
    echo "$1: $2"
    failures=$((failures + 1))
}

while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    text="${rest#*:}"
    unitOf "$file"
    unit="${programs[$file]:-$REPLY}"
    [ -n "$unit" ] || continue
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        inc="${BASH_REMATCH[1]}"
        if [[ "$inc" == */* ]]; then
            [ -f "$inc" ] || continue
            unitOf "$inc"
            target="$REPLY"
            if ! mayInclude "$unit" "$target" && [ "${testReaches[$file]:-}" != "$target" ]; then
                fail "$file:$line" "includes \"$inc\" of $target, which $unit may not use"
            fi
        else
            dir="${file%/*}"
            if [ ! -f "$dir/$inc" ] && [ -n "${known[$inc]:-}" ]; then
                fail "$file:$line" "short include \"$inc\" of another folder's header: write \"${known[$inc]}\""
            fi
        fi
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        inc="${BASH_REMATCH[1]}"
        case "$unit" in tests/* | bench/*) continue ;; esac
        [[ " $headless " == *" $unit "* ]] || continue
        name="${inc##*/}"
        if [[ "$inc" == QtWidgets* ]] || { [[ "$inc" != */* || "$inc" == QtGui/* ]] && [ -n "${widgetHeader[$name]:-}" ]; }; then
            fail "$file:$line" "widget header <$inc> in $unit, which runs without a display"
        fi
    fi
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "${sources[@]}" /dev/null)

if [ "$failures" -gt 0 ]; then
    echo "check-layout: $failures include(s) break the folder layout"
    exit 1
fi
echo "check-layout: ${#sources[@]} files, every include follows the folder layout"
