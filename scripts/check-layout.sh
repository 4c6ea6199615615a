#!/usr/bin/env bash
# Checks the include direction of the source tree. Each folder may include its own headers and those of the
# folders it links: the folders named in its row of the README's source map ("The source tree", last column) and
# what those link in turn, and the headers that the row names by their path (a folder that takes a few
# constants or records of another by header alone, linking nothing of it). A test or benchmark folder may include what its folder may, plus the shared test
# helpers (tests) or the shared benchmark code (benchmarks; it follows the book store's rules); a header of the
# shared test helpers counts for what it reaches, checked in every file that includes it. The core folders
# (storage, bookstore, sharing) must not include widget headers, since hosts and the relay run without a
# display. A header of another folder is named with its folder ("bookstore/germ.h"); a short name must be a file
# of the including file's own directory or a generated one.
# Prints every offending line as "file:line: reason" and fails when there is one.
#
#   scripts/check-layout.sh [source root]
# QT_WIDGETS_HEADERS may name Qt's QtWidgets header folder; otherwise it is looked for.
set -uo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2

failures=0
fail() {
    echo "$1: $2"
    failures=$((failures + 1))
}

# The folders of the source map, each with the folders it names as linked, read from the README's table.
mapFolders=(storage bookstore bookstore/thumbnailer sharing/frame sharing resources shell fields workspace catalogue app
    relay)
declare -A linkCell=() targetFolder=()
inMap=0
while IFS= read -r line; do
    line="${line%$'\r'}"
    case "$line" in
        "## The source tree"*) inMap=1 ;;
        "#"*) [ "$inMap" = 1 ] && break ;;
        "| \`"*)
            [ "$inMap" = 1 ] || continue
            first="${line#| }"
            first="${first%% |*}"
            [[ "$first" =~ ^\`([^\`]+)/\` ]] || continue
            folder="${BASH_REMATCH[1]}"
            # A folder whose library has a name of its own ("sharing/frame/" is target sharingframe).
            [[ "$first" =~ target\ \`([^\`]+)\` ]] && targetFolder["${BASH_REMATCH[1]}"]="$folder"
            last="${line%|}"
            last="${last% }"
            linkCell["$folder"]="${last##*| }"
            ;;
    esac
done <README.md

declare -A directLinks=() headerLinks=()
for folder in "${mapFolders[@]}"; do
    if [ -z "${linkCell[$folder]+set}" ]; then
        fail README.md "the source map has no row for $folder/"
        continue
    fi
    rest="${linkCell[$folder]}"
    while [[ "$rest" =~ \`([^\`]+/[^\`]+\.h)\`(.*)$ ]]; do
        headerLinks["$folder"]+=" ${BASH_REMATCH[1]}"
        rest="${BASH_REMATCH[2]}"
    done
    IFS=',;' read -ra parts <<<"${linkCell[$folder]}"
    for part in "${parts[@]}"; do
        part="${part//\`/}"
        part="${part#"${part%%[![:space:]]*}"}"
        part="${part%"${part##*[![:space:]]}"}"
        if [ -n "${linkCell[$part]+set}" ]; then
            directLinks["$folder"]+=" $part"
        elif [ -n "${targetFolder[$part]:-}" ]; then
            directLinks["$folder"]+=" ${targetFolder[$part]}"
        fi
    done
done

# What each folder may include, itself first: its links and theirs.
declare -A allowed=()
linkClosure() {
    local folder="$1" next
    [[ " $REPLY " == *" $folder "* ]] && return
    REPLY+=" $folder"
    for next in ${directLinks[$folder]:-}; do linkClosure "$next"; done
}
for folder in "${mapFolders[@]}"; do
    REPLY=""
    linkClosure "$folder"
    allowed["$folder"]="${REPLY# }"
done
headless="storage bookstore bookstore/thumbnailer sharing sharing/frame"

# Test programs outside app/ that link like the program itself.
declare -A programs=(
    [tests/shell/helpers/screenshots.cpp]="tests/app"
)
# Tests and benchmarks that reach a folder beyond their own folder's rules, each because its CMakeLists.txt
# links it: the session with a real client thread (tests/shell links sharing), the branch import dropped onto
# a real book form, the catalogue's reminders shown in the window's events list and read again after a save in a
# real book form (tests/catalogue links workspace and fields), our relay started beside hosts and clients
# (testTwoUsers, testNetworkBookOpen, testReminderScan, tests/sharing and the screenshots link relayserver). Two reach further by headers alone, linking nothing of it: the relay's test
# takes the request codes of bookstore/enums.h through the frame peer of the shared test helpers, and the
# thumbnail benchmark measures the decoder bombs of the tests with the tests' own pictures and bounded child, and
# builds the helper's decoder into itself (its CMakeLists.txt compiles the decoder's source).
declare -A testReaches=(
    [tests/shell/testNetworkSession.cpp]="sharing"
    [tests/catalogue/testBranchImport.cpp]="workspace"
    [tests/catalogue/testEventsList.cpp]="fields"
    [tests/catalogue/testReminderScan.cpp]="workspace fields relay"
    [tests/app/testTwoUsers.cpp]="relay"
    [tests/app/testNetworkBookOpen.cpp]="relay"
    [tests/sharing/testRelayRoad.cpp]="relay"
    [tests/sharing/testHostRelay.cpp]="relay"
    [tests/sharing/testHostRecordFields.cpp]="relay"
    [tests/shell/helpers/screenshots.cpp]="relay"
    [tests/relay/testRelayServer.cpp]="bookstore"
    [bench/bookstore-thumbnails/benchthumbnails.cpp]="tests/support bookstore/thumbnailer"
)

# The folder a path belongs to, in REPLY: "sharing/frame" for the frame code, "bookstore/thumbnailer" for the
# thumbnail helper, else its first component; tests and benchmarks by their own folder ("tests/shell",
# "bench/bookstore-index").
unitOf() {
    local path="$1" rest
    case "$path" in
        sharing/frame/*) REPLY="sharing/frame" ;;
        bookstore/thumbnailer/*) REPLY="bookstore/thumbnailer" ;;
        tests/*/* | bench/*/*)
            rest="${path#*/}"
            REPLY="${path%%/*}/${rest%%/*}"
            ;;
        */*) REPLY="${path%%/*}" ;;
        *) REPLY="" ;;
    esac
}

# The folder whose rules a unit follows, in REPLY: a test or benchmark folder those of its folder
# ("bookstore-index" counts as "bookstore"); the sources of the shared test helpers' libraries those of the
# shell (windowtestsupport links it; testsupport links no folder).
rulesOf() {
    local unit="$1"
    case "$unit" in
        tests/support) REPLY="shell" ;;
        bench/support) REPLY="bookstore" ;;
        tests/* | bench/*)
            REPLY="${unit#*/}"
            REPLY="${REPLY%%-*}"
            ;;
        *) REPLY="$unit" ;;
    esac
}

# Whether `file` of `unit` may include a header of `target`: `header`, when given, is the one it includes.
mayInclude() {
    local file="$1" unit="$2" target="$3" header="${4:-}" list
    [ "$unit" = "$target" ] && return 0
    [[ " ${testReaches[$file]:-} " == *" $target "* ]] && return 0
    case "$unit" in tests/*) [ "$target" = "tests/support" ] && return 0 ;; esac
    case "$unit" in bench/*) [ "$target" = "bench/support" ] && return 0 ;; esac
    rulesOf "$unit"
    [ -n "$header" ] && [[ " ${headerLinks[$REPLY]:-} " == *" $header "* ]] && return 0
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

# The folders each header of the shared test helpers reaches, through the helper headers it includes too.
declare -A helperIncludes=() helperReach=()
isHelperHeader() { [[ "$1" == tests/support/*.h ]]; }
while IFS= read -r hit; do
    file="${hit%%:*}"
    text="${hit#*:}"
    text="${text#*:}"
    [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+/[^\"]+)\" ]] || continue
    [ -f "${BASH_REMATCH[1]}" ] && helperIncludes["$file"]+=" ${BASH_REMATCH[1]}"
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' tests/support/*.h /dev/null 2>/dev/null)
reachOf() {
    local file="$1" inc
    [[ " $visited " == *" $file "* ]] && return
    visited+=" $file"
    for inc in ${helperIncludes[$file]:-}; do
        if isHelperHeader "$inc"; then
            reachOf "$inc"
        else
            unitOf "$inc"
            [[ " $reach " == *" $REPLY "* ]] || reach+=" $REPLY"
        fi
    done
}
for f in tests/support/*.h; do
    [ -f "$f" ] || continue
    visited=""
    reach=""
    reachOf "$f"
    helperReach["$f"]="${reach# }"
done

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
            # A helper header is checked where it is included, for everything it reaches.
            isHelperHeader "$file" && continue
            unitOf "$inc"
            target="$REPLY"
            if ! mayInclude "$file" "$unit" "$target" "$inc"; then
                fail "$file:$line" "includes \"$inc\" of $target, which $unit may not use"
            elif isHelperHeader "$inc"; then
                for reached in ${helperReach[$inc]:-}; do
                    mayInclude "$file" "$unit" "$reached" \
                        || fail "$file:$line" "includes \"$inc\", which reaches $reached, which $unit may not use"
                done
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
