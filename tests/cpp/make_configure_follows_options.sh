#!/usr/bin/env bash
# The Makefile configures a build directory again whenever its options change,
# and only then: CI's warnings-as-errors reaches a directory configured without
# it, the demo's module-only configuration keeps tests configured in before,
# and an unchanged configuration is left alone.
#   make_configure_follows_options.sh SOURCE_DIR
set -euo pipefail
src=$1
build=$(mktemp -d "${TMPDIR:-/tmp}/dva-configure.XXXXXX")
trap 'rm -rf "$build"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL

cache_value() { sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt"; }
failures=0
# step: CI (- for unset), make goal, then the expected DVA_WERROR, DVA_BUILD_TESTS,
# and whether CMake ran (the cache rewritten).
while read -r ci goal werror tests ran; do
  before=$(stat -c %Y.%s "$build/CMakeCache.txt" 2>/dev/null || echo none)
  sleep 1  # a rewrite within the same second would keep the mtime
  environment=(-u CI)
  [[ $ci == - ]] || environment=(CI="$ci")
  env "${environment[@]}" make -s -C "$src" "$goal" BUILD="$build" >/dev/null
  after=$(stat -c %Y.%s "$build/CMakeCache.txt")
  got_ran=$([[ $before != "$after" ]] && echo yes || echo no)
  got="$(cache_value DVA_WERROR) $(cache_value DVA_BUILD_TESTS) $got_ran"
  if [[ $got != "$werror $tests $ran" ]]; then
    echo "CI=$ci make $goal: expected werror/tests/configured $werror $tests $ran, got $got" >&2
    failures=$((failures + 1))
  fi
done <<'STEPS'
-    configure-module OFF OFF yes
-    configure-module OFF OFF no
true configure-module ON  OFF yes
true configure-module ON  OFF no
true configure       ON  ON  yes
-    configure-module OFF ON  yes
-    configure        OFF ON  no
STEPS
exit $((failures > 0))
