#!/usr/bin/env bash
# Builds everything (warnings are errors) and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default
cmake --build --preset default -j 2
ctest --preset default
