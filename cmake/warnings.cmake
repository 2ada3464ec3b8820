# With DVA_WERROR every warning fails the build, except two that g++ 12 gives
# falsely at -O2 after inlining the standard library; they stay warnings in the
# files below only (g++ 13 gives neither). A file that newly trips one of them
# is added here with the place and the reason; anything else is fixed in the code.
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

# -Wrestrict: `"text" + std::string&&` (and assigning a short literal) inlines
# std::string's replace, whose memcpy g++ 12 sees as overlapping for a length
# near 2^63 that no string has.
dva_warning_not_error(restrict dva_core
  src/core/big_decimal.cpp      # integer_part: digits = "0"
  src/core/big_int.cpp          # to_string: sign + digits
  src/core/number_codecs.cpp)   # wide_int_type: "I"/"U" + bits
dva_warning_not_error(restrict dva_microlang
  src/microlang/tree.cpp)       # BoundExpr::debug: "(" + operand's text
dva_warning_not_error(restrict dva_uniswap_v3
  src/uniswap_v3/generators/historical_loader.cpp)  # DecimalFactor::power_of_ten: "1" + zeros
dva_warning_not_error(restrict dva_python
  src/python/class_layer.cpp    # cannot_convert: "'" + type name
  src/python/holdings_map.cpp)  # repr: "(" + key text
dva_warning_not_error(restrict test_config
  tests/cpp/config/pool_records_from_values_test.cpp)   # pool_names: "," + name
dva_warning_not_error(restrict test_fields
  tests/cpp/fields/metric_config_test.cpp)              # summary: "," + field name
dva_warning_not_error(restrict test_microlang
  tests/cpp/microlang/parser_test.cpp)                  # nesting cases: "a" + repeated text
dva_warning_not_error(restrict test_simulator
  tests/cpp/simulator/assembly_test.cpp)                # a test's lambda joining output names
dva_warning_not_error(restrict test_vediduzo
  tests/cpp/vediduzo/connection_config_test.cpp)        # a table header: "[" + repeated text
dva_warning_not_error(restrict test_python
  tests/cpp/python/data_classes_test.cpp)               # documentation lines: "\n" + text
dva_warning_not_error(restrict bench_spot
  bench/cpp/spot.cpp)                                   # "T" + number

# -Wmaybe-uninitialized: moving or destroying a std::variant or std::optional
# member (or a table of cases holding strings) whose alternative g++ 12 cannot
# follow through the inlined visitors; every path that reads it has set it.
dva_warning_not_error(maybe-uninitialized dva_config
  src/config/document.cpp                   # ConfigVersion's record: an absent CommonConfig's variant reset
  src/config/sections.cpp)                  # read_uniswap_v3_sections: moving CommonConfig's variant
dva_warning_not_error(maybe-uninitialized dva_fields
  src/fields/observable_description.cpp)    # parse_aggregation_mapping: destroying IdentifierOrAddress
dva_warning_not_error(maybe-uninitialized dva_uniswap_v3
  src/uniswap_v3/metrics/position_metrics.cpp)  # a revertible map's change record (variant of optionals)
dva_warning_not_error(maybe-uninitialized test_vediduzo
  tests/cpp/vediduzo/compound_v2_market_borrow_index_test.cpp  # destroying the table of cases
  tests/cpp/vediduzo/graphql/client_test.cpp                   # destroying the table of cases
  tests/cpp/vediduzo/slot0_test.cpp)                           # destroying the table of cases
