# Builds the 32-bit deliverables from this same tree with the i686 toolchain,
# straight into the program folder (tests are not built there).
include(ExternalProject)
ExternalProject_Add(tavro_i686
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/i686
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DTAVRO_DEPS=${TAVRO_DEPS}
    -DTAVRO_WERROR=${TAVRO_WERROR}
    -DTAVRO_DIST_DIR=${TAVRO_PROGRAM_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)
