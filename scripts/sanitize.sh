#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (float-cast-overflow included, every check recovering) into build-sanitize/
# and .venv-sanitize/, runs the test suite under it and prints every report
# with the test it came from. Safe to run again; the venv and the build are
# reused. Extra arguments go to pytest (e.g. a test file).
#
# Tests marked huge_alloc ask for impossible sizes on purpose; the
# sanitizer's allocator ends the process on those, so they are skipped. A
# test that ends the process anyway, or runs longer than
# $SANITIZE_TEST_TIMEOUT seconds (default 600; it is then ended with the
# Python stacks of every thread), is reported and the run goes on after it.
set -euo pipefail
quiet_pip() { "$@" 2>&1 | { grep -v "^WARNING: Location '" || true; }; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh >/dev/null  # system packages and a Python 3.13 (.venv)

# --- venv ---------------------------------------------------------------------
venv=.venv-sanitize
if [ ! -x "$venv/bin/python" ]; then
    base="$(.venv/bin/python -c 'import sys; print(sys._base_executable)')"
    echo "sanitize: creating $venv from $base"
    "$base" -m venv "$venv"
fi
py="$root/$venv/bin/python"
stamp="$venv/.requirements-stamp"
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
    quiet_pip "$py" -m pip install -q --upgrade pip
    quiet_pip "$py" -m pip install -q -r requirements-dev.txt
    touch "$stamp"
fi

# --- build --------------------------------------------------------------------
flags="-g -fno-omit-frame-pointer -fsanitize=address,undefined,float-cast-overflow -fsanitize-recover=all"
link="-fsanitize=address,undefined,float-cast-overflow"
echo "sanitize: building into build-sanitize/"
quiet_pip "$py" -m pip install -q --no-build-isolation --no-deps \
    -C "build-dir=build-sanitize/{wheel_tag}" -C install.strip=false \
    -C "cmake.define.CMAKE_CXX_FLAGS=$flags" \
    -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$link" \
    -C "cmake.define.CMAKE_SHARED_LINKER_FLAGS=$link" .

# --- run ----------------------------------------------------------------------
logs="$root/build-sanitize/reports"
rm -rf "$logs"
mkdir -p "$logs"
asan="$(g++ -print-file-name=libasan.so)"
ubsan="$(g++ -print-file-name=libubsan.so)"
# CPython keeps memory until exit by design: no leak checks. Allocations that
# fail return null where the caller can take it (malloc); PYTHONMALLOC=malloc
# lets the sanitizer see the interpreter's own allocations too.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=0:allocator_may_return_null=1:detect_odr_violation=0"
export UBSAN_OPTIONS="halt_on_error=0:print_stacktrace=1"
export PYTHONMALLOC=malloc
export SANITIZE_REPORTS="$logs"
export SANITIZE_LIBS="$asan:$ubsan"
status=0
while :; do
    set +e
    PYTHONPATH="$root/scripts" LD_PRELOAD="$asan $ubsan" "$py" -m pytest -p sanitize_plugin -p no:cacheprovider \
        -q -m "not huge_alloc" "${@:-tests}"
    code=$?
    set -e
    # The plugin empties "current" after every test: a test named there ended
    # the process (the sanitizer's own exit status is 1, as for failures).
    if [ ! -s "$logs/current" ]; then status=$code; break; fi
    if [ -s "$logs/stacks" ]; then
        echo "sanitize: $(cat "$logs/current") ran past the time limit; its stacks:"
        cat "$logs/stacks"
        cat "$logs/current" >>"$logs/timed_out"
        { echo "--- timed out: $(cat "$logs/current")"; cat "$logs/stacks"; echo; } >>"$logs/timeouts"
    fi
    echo "sanitize: the process ended (status $code) in $(cat "$logs/current"); going on after it"
    cat "$logs/current" >>"$logs/crashed"
    : >"$logs/current"
done

# --- reports ------------------------------------------------------------------
echo
echo "===== sanitizer reports ====="
"$py" "$root/scripts/sanitize_plugin.py" "$logs"
# A test that timed out is among those that ended the process.
if [ -s "$logs/crashed" ] || [ -s "$logs/failed" ]; then [ "$status" -eq 0 ] && status=1; fi
exit "$status"
