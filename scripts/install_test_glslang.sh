#!/usr/bin/env bash
# The shader compiler of the install test's own build (install_test.sh). That build
# compiles the same GLSL sources with the same compiler and flags as the development
# build beside it; compiling them all again was most of the install test's time. So
# a shader the development build has already compiled, and whose sources and
# includes are all older than its SPIR-V there, is copied from there with its
# dependency file; anything else goes to glslangValidator as usual.
#
# Called with glslangValidator's arguments as the shaders' build rule gives them:
#   -V --target-env vulkan1.3 -I<include dir> --depfile <out>.d -o <out> <input>
# Environment: QH_INSTALL_TEST_SHADER_SOURCES (the source tree's shaders folder) and
# QH_INSTALL_TEST_COMPILED_SHADERS (the development build's shaders folder). Without
# them, or for any other call, it is glslangValidator itself.
set -euo pipefail

compile() { exec glslangValidator "$@"; }

sources=${QH_INSTALL_TEST_SHADER_SOURCES:-}
compiled=${QH_INSTALL_TEST_COMPILED_SHADERS:-}
[ -n "$sources" ] && [ -n "$compiled" ] || compile "$@"

out="" depfile="" args=("$@")
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[i]}" in
    -o) out=${args[i + 1]:-} ;;
    --depfile) depfile=${args[i + 1]:-} ;;
  esac
done
input=${args[${#args[@]} - 1]}
[ -n "$out" ] && [ -n "$depfile" ] || compile "$@"
case "$input" in "$sources"/*) ;; *) compile "$@" ;; esac

ready="$compiled/${input#"$sources"/}.spv"
[ -f "$ready" ] && [ -f "$ready.d" ] || compile "$@"
# The dependencies the development build recorded: everything after "<output>: ",
# line continuations joined. Every one must exist and be no newer than its SPIR-V.
# (Shell built-ins only: a process per shader would cost what the compile costs.)
deps=$(<"$ready.d")
deps=${deps//$'\\\n'/ }
deps=${deps//$'\n'/ }
deps=${deps#*: }
[ -n "$deps" ] || compile "$@"
for dep in $deps; do
  [ -f "$dep" ] && [ ! "$dep" -nt "$ready" ] || compile "$@"
done
case " $deps " in *" $input "*) ;; *) compile "$@" ;; esac

cp "$ready" "$out"
printf '%s: %s\n' "$out" "$deps" >"$depfile"
