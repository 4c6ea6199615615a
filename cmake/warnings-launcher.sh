#!/bin/sh
# Runs one compile of the build, the command after the settings file, and keeps what it warned beside its object
# (<object>.warnings, gone once the object compiles without a warning). Where the settings file says ON, a compile
# that warns fails, as -Werror has it, and leaves no object, so that the next build compiles it again.
setting=$1
shift
object=
previous=
for argument in "$@"; do
    if [ "$previous" = "-o" ]; then
        object=$argument
    fi
    previous=$argument
done
diagnostics=$(mktemp "${TMPDIR:-/tmp}/pelvanor-compile.XXXXXX") || exit 1
"$@" 2>"$diagnostics"
status=$?
cat "$diagnostics" >&2
if [ -n "$object" ]; then
    if grep -q "warning:" "$diagnostics"; then
        cp "$diagnostics" "$object.warnings"
    else
        rm -f "$object.warnings"
    fi
fi
rm -f "$diagnostics"
if [ "$status" -eq 0 ] && [ -n "$object" ] && [ -f "$object.warnings" ] \
    && [ "$(cat "$setting" 2>/dev/null)" = ON ]; then
    rm -f "$object"
    echo "$object: warnings are errors in this build (CMAKE_COMPILE_WARNING_AS_ERROR)" >&2
    exit 1
fi
exit "$status"
