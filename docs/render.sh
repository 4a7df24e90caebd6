#!/usr/bin/env bash
# Renders the design document's diagram from its source (Debian's graphviz).
set -euo pipefail
cd "$(dirname "$0")"
dot -Tpng -Gdpi=110 call_path.dot -o call_path.png
