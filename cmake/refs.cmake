# Reference vectors (tests/fixtures/refs) gathered into one directory of the
# build, DVA_REFS_DIR: folders are copied, *.tar.xz archives unpacked. Runs at
# configure time; every file there is a configure dependency, so a changed
# vector reaches the tests on the next build.
set(dva_refs_src "${PROJECT_SOURCE_DIR}/tests/fixtures/refs")
# A normal variable: it replaces the path outside the checkout that older
# build directories kept in their cache.
unset(DVA_REFS_DIR CACHE)
set(DVA_REFS_DIR "${PROJECT_BINARY_DIR}/refs")
file(GLOB dva_refs_entries CONFIGURE_DEPENDS "${dva_refs_src}/*")
foreach(entry IN LISTS dva_refs_entries)
  if(IS_DIRECTORY "${entry}")
    file(COPY "${entry}" DESTINATION "${DVA_REFS_DIR}")
    file(GLOB_RECURSE files CONFIGURE_DEPENDS "${entry}/*")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  elseif(entry MATCHES "\\.tar\\.xz$")
    file(ARCHIVE_EXTRACT INPUT "${entry}" DESTINATION "${DVA_REFS_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${entry}")
  endif()
endforeach()
