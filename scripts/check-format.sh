#!/usr/bin/env bash
# Checks that every tracked C++ file of the source tree is formatted as the root .clang-format has it: prints
# clang-format's first complaint for each file it would change and fails when there is one. Exits with 77
# (which CTest reports as skipped) where clang-format or the git checkout is missing.
#
#   scripts/check-format.sh [source root]
# CLANG_FORMAT may name the clang-format program; otherwise it is looked for on the PATH.
set -uo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 2

skipped=77
format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$format" >/dev/null 2>&1; then
    echo "check-format: $format not found; formatting not checked (scripts/install-deps.sh installs it)"
    exit "$skipped"
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout, so no tracked files; formatting not checked"
    exit "$skipped"
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.c' '*.cc')
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-format: no tracked C++ files"
    exit 0
fi
# One error a file is enough to name it; the run takes a few seconds for the whole tree.
if ! "$format" --dry-run --Werror --ferror-limit=1 "${files[@]}"; then
    echo "check-format: the files named above differ from .clang-format; run clang-format -i on them"
    exit 1
fi
echo "check-format: ${#files[@]} files, every one formatted ($("$format" --version))"
