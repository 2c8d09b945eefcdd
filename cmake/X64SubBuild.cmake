# Builds the 64-bit part of the tree with the x86_64 toolchain. The 64-bit
# camera source lands in dist/x64; 64-bit tests land in x64/bin and are run by
# this build's ctest (see tavro_add_test).
include(ExternalProject)
ExternalProject_Add(tavro_x64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${TAVRO_X64_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DTAVRO_DEPS=${TAVRO_DEPS}
    -DTAVRO_DIST_DIR=${TAVRO_DIST_DIR}/x64
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
