# dva_library(<name> [DEPS <dva libs>] [LINK <other targets or libs>])
# One static library per folder under src/; every .cpp below the folder is a
# source, headers are included as "<folder>/<file>.hpp" from src/. Every
# library sees the whole of src/, so DEPS names exactly the earlier libraries
# the folder includes, and tests/python/test_library_layering.py holds the
# includes to that and to DVA_LIBRARY_ORDER.
function(dva_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(target dva_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} "${PROJECT_SOURCE_DIR}/src")
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${target} ${scope} dva_${dep})
  endforeach()
  if(ARG_LINK)
    target_link_libraries(${target} ${scope} ${ARG_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY DVA_LIBRARIES ${target})
endfunction()
