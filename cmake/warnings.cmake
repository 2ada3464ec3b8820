# With DVA_WERROR every warning fails the build. A warning g++ 12 gives falsely
# (at -O2/-O3, after inlining the standard library) is silenced at its spot:
# the code is written so that the compiler sees it right, or a diagnostic
# pragma covers that one spot with a line saying why. The files below are the
# exceptions still waiting for that; their warning stays a warning there only
# (g++ 13 gives none of them).
if(NOT DVA_WERROR OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
  return()
endif()

# dva_warning_not_error(<warning> <target> <file>...): files relative to the source tree.
function(dva_warning_not_error warning target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/")
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target}
    APPEND PROPERTY COMPILE_OPTIONS "-Wno-error=${warning}")
endfunction()

# -Wmaybe-uninitialized: moving a revertible map's change record (a variant of
# optionals) whose alternative g++ 12 cannot follow through the inlined visitors.
dva_warning_not_error(maybe-uninitialized dva_uniswap_v3
  src/uniswap_v3/metrics/position_metrics.cpp)

# -Wmaybe-uninitialized: destroying a token-pair parse error (a variant holding
# strings) made in a return, whose alternative g++ 12 cannot follow once the
# validation report's inline members are in view.
dva_warning_not_error(maybe-uninitialized dva_core src/core/token_symbol.cpp)
dva_warning_not_error(maybe-uninitialized dva_fields src/fields/whitelist.cpp)
