#!/usr/bin/env bash
# A short demonstration: clusters and scores generated data.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
cd /
exec "$root/.venv/bin/python" "$root/scripts/demo.py"
