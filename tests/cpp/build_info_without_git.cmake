# A source tree without .git (as unpacked from an archive) still yields the
# build-information header, with empty git fields.
set(tmp "${CMAKE_CURRENT_BINARY_DIR}/nogit_tree")
file(REMOVE_RECURSE "${tmp}")
file(MAKE_DIRECTORY "${tmp}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tmp} -DOUTPUT=${tmp}/values.hpp
          -DCOMPILER_ID=GNU -DCOMPILER_VERSION=12.2.0 -DBUILD_TYPE=Release
          -P "${SOURCE_DIR}/cmake/write_build_info.cmake"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "write_build_info.cmake failed without git data")
endif()
file(READ "${tmp}/values.hpp" text)
foreach(field kCommitSha kCommitBranch kCommitTimestamp kCommitDescription)
  if(NOT text MATCHES "${field} = \"\";")
    message(FATAL_ERROR "${field} should be empty without git data:\n${text}")
  endif()
endforeach()
if(NOT text MATCHES "kBuildTimestamp = \"[0-9]+-[0-9]+-[0-9]+T[0-9:]+\\.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]Z\"")
  message(FATAL_ERROR "bad build timestamp:\n${text}")
endif()
if(NOT text MATCHES "kProfile = \"release\"")
  message(FATAL_ERROR "bad profile:\n${text}")
endif()
file(REMOVE_RECURSE "${tmp}")
