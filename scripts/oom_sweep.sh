#!/usr/bin/env bash
# Runs every call of tests/oom/calls.py in child processes whose Nth heap
# allocation fails (the shim in tests/oom/failalloc.c, built into build/oom/),
# for every N up to the call's count, once and from then on, at
# SARNU_NUM_THREADS=1 and 8, and prints a summary with every finding: a call
# that raised anything but MemoryError, returned another result, ended the
# process or hung, or after which the next call went wrong. Safe to run
# again. Extra arguments go to tests/oom/sweep.py (e.g. --calls lloyd,optics
# --threads 1 --max-n 300); the full record is written to
# build/oom/findings.json.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh >/dev/null
exec .venv/bin/python tests/oom/sweep.py --python .venv/bin/python "$@"
