# Build information for full_version(): read from git at configure time, and
# again whenever HEAD moves (the configure step depends on git's HEAD log).
# Without git data (a source archive) the git fields stay empty and the text
# shows a placeholder instead.
set(DVA_GIT_DIR "${PROJECT_SOURCE_DIR}/.git")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DOUTPUT=${PROJECT_BINARY_DIR}/generated/build_info_values.hpp
          -DCOMPILER_ID=${CMAKE_CXX_COMPILER_ID}
          -DCOMPILER_VERSION=${CMAKE_CXX_COMPILER_VERSION}
          -DCOMPILER=${CMAKE_CXX_COMPILER}
          -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
          -P "${PROJECT_SOURCE_DIR}/cmake/write_build_info.cmake"
  RESULT_VARIABLE dva_build_info_rc)
if(NOT dva_build_info_rc EQUAL 0)
  message(FATAL_ERROR "could not write the build information")
endif()
if(EXISTS "${DVA_GIT_DIR}/logs/HEAD")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DVA_GIT_DIR}/logs/HEAD")
endif()
if(EXISTS "${DVA_GIT_DIR}/HEAD")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${DVA_GIT_DIR}/HEAD")
endif()
