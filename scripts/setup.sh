#!/usr/bin/env bash
# Prepares this checkout for use: system packages, the .venv and the built
# extension. Safe to run again; each step is skipped when already done.
set -euo pipefail
# pip's notes about absent local index folders are noise here.
quiet_pip() { "$@" 2>&1 | { grep -v "^WARNING: Location '" || true; }; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# --- system packages --------------------------------------------------------
need=()
# libopenblas0-serial: the OpenBLAS the module opens first (no threads of its own).
for pkg in g++ cmake libopenblas-dev libopenblas0-serial libtbb-dev ccache; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    echo "setup: installing ${need[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- Python 3.13 or later ---------------------------------------------------
find_python() {
    local cand
    for cand in python3.13 python3.14 python3.15 \
                "$HOME"/.pyenv/versions/3.1[3-9]*/bin/python3 \
                /usr/local/bin/python3.1[3-9] /usr/bin/python3.1[3-9] python3; do
        if "$cand" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 13) else 1)' >/dev/null 2>&1; then
            command -v "$cand" 2>/dev/null || echo "$cand"
            return 0
        fi
    done
    return 1
}
if [ ! -x .venv/bin/python ]; then
    py="$(find_python)" || {
        echo "setup: no Python 3.13 or later found (looked for python3.13, pyenv versions, /usr/local/bin); install one and retry" >&2
        exit 1
    }
    echo "setup: creating .venv from $py"
    "$py" -m venv .venv
fi
venv_py="$root/.venv/bin/python"

# --- Python packages ---------------------------------------------------------
stamp=.venv/.requirements-stamp
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
    quiet_pip "$venv_py" -m pip install -q --upgrade pip
    quiet_pip "$venv_py" -m pip install -q -r requirements-dev.txt
    touch "$stamp"
fi

# --- build -------------------------------------------------------------------
# A persistent build directory (see pyproject.toml) makes rebuilds incremental.
quiet_pip "$venv_py" -m pip install -q --no-build-isolation --no-deps .
(cd / && "$venv_py" -c 'import revuvu._vesk') || { echo "setup: the built module does not import" >&2; exit 1; }
