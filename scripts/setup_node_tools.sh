#!/usr/bin/env bash
# Node.js tools that tests use as outside checks, installed under build/node-tools only
# when missing: the Khronos glTF validator (npm package gltf-validator). Uses the
# machine's own Node.js; without node or npm it says so and the tests that need the
# tool skip themselves.
set -uo pipefail
cd "$(dirname "$0")/.."
prefix=build/node-tools
if [ -f "$prefix/node_modules/gltf-validator/package.json" ]; then exit 0; fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup_node_tools: node or npm not found; the glTF validator test will be skipped" >&2
  exit 0
fi
mkdir -p "$prefix"
if ! npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error gltf-validator >/dev/null; then
  echo "setup_node_tools: npm could not install gltf-validator; the glTF validator test will be skipped" >&2
fi
exit 0
