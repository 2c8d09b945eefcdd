# Project-wide settings, dependency targets and the helpers every module uses:
#   tavro_deliverable(target)    put a program or filter library in the program folder
#   tavro_add_test(name ...)     a GoogleTest (or plain) executable run under Wine by ctest
#   tavro_add_tool(name ...)     a helper program (simulator, probe) in bin/
#   tavro_forbid_links(target NEVER ...)  libraries a module must never reach

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
endif()

option(TAVRO_WERROR "Treat warnings as errors" ON)
add_compile_options(-Wall -Wextra)
if(TAVRO_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)

# libgcc, libstdc++ and winpthread are linked in statically: the filter
# libraries load into other people's processes and must bring no toolchain DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

# TAVRO_DIST_DIR: where this architecture's programs and filter libraries go.
# In the main (x86_64) build that is dist64; the i686 sub-build is pointed at
# the real program folder, dist.
set(TAVRO_PROGRAM_DIR "${CMAKE_BINARY_DIR}/dist")
set(TAVRO_DIST_DIR "${CMAKE_BINARY_DIR}/dist64" CACHE PATH "Program folder of this architecture")
set(TAVRO_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
set(TAVRO_WINE_DIR "${CMAKE_BINARY_DIR}/wine" CACHE PATH "Wine prefix, display and logs of the test run")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${TAVRO_BIN_DIR}")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${TAVRO_BIN_DIR}")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
file(MAKE_DIRECTORY "${TAVRO_DIST_DIR}" "${TAVRO_BIN_DIR}")
# Tests are built and run by the x86_64 build. The i686 sub-build builds the
# test programs whose code crosses COM and callback boundaries (where a missing
# __stdcall or a 32-bit layout shows), with the test doubles they use; the
# 32-bit leg of the test command runs them in the emulated x86 machine
# (scripts/guest).
set(TAVRO_BUILD_TESTS ${TAVRO_IS_X64})
if(NOT TAVRO_IS_X64)
  set(TAVRO_BUILD_TESTS32 ON)
endif()
set(TAVRO_TESTS32
  dshow_graph_test dshow_parts_test dshow_registration_test
  camera_filter_test camera_page_test
  shmem_frame_test shmem_renderer_test
  renderer_core_test renderer_test renderer_registration_test
  link_client_test
  media_decoder_test media_filter_test
  road_transport_test road_graph_test)
# Cases left out in the emulated machine, with why. A case that checks pacing
# against a 25 fps clock, which the emulator cannot keep (it fails there in
# the 64-bit build too):
set(TAVRO_TESTS32_FILTER_camera_filter_test "-FilterTest.PacedSampleTimesChainAndCatchUpAfterAStall")
# Of the phone-link client, not the two longest robustness cases (fifty
# start-stop cycles; a hostile phone writing one byte at a time), which carry
# nothing of the architecture and take forty seconds in the emulator:
set(TAVRO_TESTS32_FILTER_link_client_test
  "-ClientTest.FiftyStartupStopCyclesLeaveNothingBehind:*HostileStreamTest*/one_byte_per_write")
# Of the camera transport, the system's regsvr32 and WOW64 as a 32-bit
# process sees them; its table of choices (three minutes in the emulator)
# takes the WOW64 answer as a parameter, and the leg's end-to-end part
# registers both builds for real:
set(TAVRO_TESTS32_FILTER_road_transport_test "Regsvr32Command.*")
# Of the renderer's graphs, the driver camera's pictures at both sizes with
# software decoding, and at the plain size with the automatic choice (the
# hardware choices fall back to the same software path under Wine, ten
# seconds a case in the emulator); not the calling-order cases of start and
# stop; not the recording onto a slow disk, which compares the camera's
# pacing with and without it at 720p and 30 fps (the emulator keeps neither):
set(TAVRO_TESTS32_FILTER_road_graph_test
  "-*DriverPictures*/AutoWide:*DriverPictures*/Dxva2Wide:*DriverPictures*/D3d11vaWide:*StopWithoutStartupAndASecondStopDoNothing:*AStartupWithoutStopTearsTheOldGraphsDown:*ARecordingOntoASlowDiskNeverHoldsUpTheCamera")
if(TAVRO_BUILD_TESTS32)
  # The leg's list of what to run, written once every test is known: one test
  # program a line, with how it may run (serial: machine-wide names, never
  # beside another serial one; alone: checks pacing against the clock, or
  # both uses machine-wide names and reads the screen; free: anything else)
  # and its filter.
  function(_tavro_write_tests32)
    get_property(lines GLOBAL PROPERTY TAVRO_TESTS32_LINES)
    file(WRITE "${CMAKE_BINARY_DIR}/tests32.txt" "${lines}")
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _tavro_write_tests32)
endif()

include(TestSchedule)

# --- Wine harness ------------------------------------------------------------
set(TAVRO_HARNESS_DIR "${CMAKE_SOURCE_DIR}/tests/harness")
configure_file("${TAVRO_HARNESS_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(TAVRO_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TAVRO_WINE_RUN}")

if(TAVRO_BUILD_TESTS)
  enable_testing()
  add_test(NAME wine_env_start COMMAND "${TAVRO_HARNESS_DIR}/wine-env.sh" start "${TAVRO_WINE_DIR}")
  set_tests_properties(wine_env_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  add_test(NAME wine_env_stop COMMAND "${TAVRO_HARNESS_DIR}/wine-env.sh" stop "${TAVRO_WINE_DIR}")
  set_tests_properties(wine_env_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

# --- Dependencies --------------------------------------------------------------
set(TAVRO_DEP "${TAVRO_DEPS}/${TAVRO_ARCH}")

function(_tavro_static_lib name file)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${TAVRO_DEP}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${TAVRO_DEP}/include")
endfunction()

if(EXISTS "${TAVRO_DEP}/lib/libgtest.a")
  _tavro_static_lib(tavro_gtest libgtest.a)
  _tavro_static_lib(tavro_gtest_main libgtest_main.a)
  _tavro_static_lib(tavro_gmock libgmock.a)
  set_property(TARGET tavro_gtest_main tavro_gmock APPEND PROPERTY INTERFACE_LINK_LIBRARIES tavro_gtest)
  add_library(tavro::gtest ALIAS tavro_gtest_main)
  add_library(tavro::gmock ALIAS tavro_gmock)
endif()
if(EXISTS "${TAVRO_DEP}/lib/libyuv.a")
  _tavro_static_lib(tavro_yuv libyuv.a)
  add_library(tavro::yuv ALIAS tavro_yuv)
endif()
if(EXISTS "${TAVRO_DEP}/lib/libtinyxml2.a")
  _tavro_static_lib(tavro_tinyxml2 libtinyxml2.a)
  add_library(tavro::tinyxml2 ALIAS tavro_tinyxml2)
endif()
if(EXISTS "${TAVRO_DEP}/lib/libjsoncpp.a")
  _tavro_static_lib(tavro_jsoncpp libjsoncpp.a)
  add_library(tavro::jsoncpp ALIAS tavro_jsoncpp)
endif()
if(EXISTS "${TAVRO_DEP}/lib/libplist-2.0.a")
  _tavro_static_lib(tavro_plist libplist-2.0.a)
  set_property(TARGET tavro_plist APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBPLIST_STATIC)
  add_library(tavro::plist ALIAS tavro_plist)
endif()
if(EXISTS "${TAVRO_DEP}/lib/libavcodec.dll.a")
  add_library(tavro_ffmpeg INTERFACE)
  target_include_directories(tavro_ffmpeg SYSTEM INTERFACE "${TAVRO_DEP}/include")
  foreach(l avformat avcodec swscale swresample avutil)
    # Import libraries by full path: -static must not turn them away.
    target_link_libraries(tavro_ffmpeg INTERFACE "${TAVRO_DEP}/lib/lib${l}.dll.a")
  endforeach()
  add_library(tavro::ffmpeg ALIAS tavro_ffmpeg)
  # The DLLs go next to the program and next to the test executables.
  file(GLOB _ffdlls "${TAVRO_DEP}/bin/*.dll")
  file(COPY ${_ffdlls} DESTINATION "${TAVRO_DIST_DIR}")
  file(COPY ${_ffdlls} DESTINATION "${TAVRO_BIN_DIR}")
endif()

# --- Helpers -------------------------------------------------------------------

# Programs and filter libraries of the program folder. X64_TOO: the 64-bit
# build of this target also ships, in the program folder's x64 sub-folder.
function(tavro_deliverable target)
  cmake_parse_arguments(D "X64_TOO" "" "" ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TAVRO_DIST_DIR}")
  if(D_X64_TOO AND TAVRO_IS_X64)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRO_PROGRAM_DIR}/x64"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${target}>" "${TAVRO_PROGRAM_DIR}/x64/")
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".ax"
      LIBRARY_OUTPUT_DIRECTORY "${TAVRO_DIST_DIR}")
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()

# tavro_add_test(name SOURCES ... [LIBS ...] [TIMEOUT seconds] [SERIAL] [PACED]
#                [SCREEN] [NO_GTEST] [ARGS ...] [DEPENDS ...] [RUN_BY script])
# Builds a test executable (x86_64 build only) and runs it under Wine in the
# shared test prefix. SERIAL: the test uses machine-wide names (the product's
# registry keys, registered classes, product-named kernel objects) and never
# runs alongside another SERIAL test. PACED: the test checks pacing against the
# clock (sample intervals, pauses) and runs alone, so that a busy machine's other
# tests cannot make its stream fall behind. SCREEN: the test reads pixels off
# the shared virtual display (screenshots, colours of its windows) and never
# runs alongside another SCREEN test, whose windows could cover its own.
# RUN_BY: a script that runs the test executable, with what the test needs
# of this machine around it (`script WINE_RUN EXE ARGS...`; its exit code 77
# is a skip).
function(tavro_add_test name)
  cmake_parse_arguments(T "SERIAL;PACED;SCREEN;NO_GTEST" "ARCHES;TIMEOUT;RUN_BY" "SOURCES;LIBS;ARGS;DEPENDS" ${ARGN})
  set(_build32 OFF)
  if(TAVRO_BUILD_TESTS32 AND name IN_LIST TAVRO_TESTS32)
    set(_build32 ON)
  endif()
  if(NOT TAVRO_BUILD_TESTS AND NOT _build32)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 180)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(NOT T_NO_GTEST)
    target_link_libraries(${name} PRIVATE tavro::gmock tavro::gtest)
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(_build32)
    set(_kind free)
    if(T_PACED OR (T_SERIAL AND T_SCREEN))
      set(_kind alone)
    elseif(T_SERIAL)
      set(_kind serial)
    endif()
    set_property(GLOBAL APPEND_STRING PROPERTY TAVRO_TESTS32_LINES
      "${name} ${_kind} ${TAVRO_TESTS32_FILTER_${name}}\n")
    return()
  endif()
  if(T_RUN_BY)
    add_test(NAME ${name} COMMAND "${T_RUN_BY}" "${TAVRO_WINE_RUN}" "$<TARGET_FILE:${name}>" ${T_ARGS}
      WORKING_DIRECTORY "${TAVRO_BIN_DIR}")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS} WORKING_DIRECTORY "${TAVRO_BIN_DIR}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED wine
    ENVIRONMENT "TAVRO_TEST_TIMEOUT=${T_TIMEOUT};TAVRO_DIST_DIR=${TAVRO_DIST_DIR};TAVRO_PROGRAM_DIR=${TAVRO_PROGRAM_DIR};TAVRO_BIN_DIR=${TAVRO_BIN_DIR};TAVRO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_SERIAL)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK tavro_machine_names)
  endif()
  if(T_SCREEN)
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK tavro_screen)
  endif()
  if(T_PACED)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  tavro_schedule_test(${name})
endfunction()

# tavro_add_recording_check(name TEST test ENV VARIABLE DIR folder)
# The test `test` leaves MP4 recordings with their expectations in `folder`
# (given to it as the environment variable VARIABLE); the test `name` then
# reads every one of them with Debian's ffprobe and ffmpeg
# (tests/recording/check-recordings.py).
function(tavro_add_recording_check name)
  cmake_parse_arguments(C "" "TEST;ENV;DIR" "" ${ARGN})
  if(NOT TAVRO_BUILD_TESTS OR NOT TEST ${C_TEST})
    return()
  endif()
  set_property(TEST ${C_TEST} APPEND PROPERTY ENVIRONMENT "${C_ENV}=${C_DIR}")
  set_property(TEST ${C_TEST} APPEND PROPERTY FIXTURES_SETUP ${name})
  find_program(TAVRO_PYTHON3 python3)
  add_test(NAME ${name} COMMAND "${TAVRO_PYTHON3}" "${CMAKE_SOURCE_DIR}/tests/recording/check-recordings.py" "${C_DIR}")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${name} TIMEOUT 600)
endfunction()

# tavro_add_tool(name SOURCES ... [LIBS ...] [ARCHES x86_64|both] [ON_DEMAND])
# A helper program (phone simulator, camera probe) in bin/; ARCHES both also
# builds it 32-bit (into the i686 sub-build's bin/). ON_DEMAND: a benchmark,
# which no test runs: the default build leaves it out, and scripts/bench.sh
# builds it by name.
function(tavro_add_tool name)
  cmake_parse_arguments(T "ON_DEMAND" "ARCHES" "SOURCES;LIBS" ${ARGN})
  if(NOT T_ARCHES)
    set(T_ARCHES x86_64)
  endif()
  if(T_ARCHES STREQUAL "both" OR T_ARCHES STREQUAL TAVRO_ARCH)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS})
    if(T_ON_DEMAND)
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endif()
endfunction()

# --- Layers ----------------------------------------------------------------------
# The libraries of the client program (client/app/<folder>), which nothing
# below client/app may link.
set(TAVRO_APP_LIBRARIES
  tavro_app_startup tavro_app_hub tavro_app_frame
  tavro_app_view tavro_app_tray tavro_app_dialogs tavro_app_firewall tavro_app_news
  tavro_app_settings tavro_app_strings tavro_app_dispatch)

# tavro_forbid_links(target NEVER other...)
# The architecture's dependencies point down only: `target` must never link
# any of `other`, directly or through what it links. Checked once every
# module has been added (at the end of the top-level CMakeLists.txt), so a
# link added anywhere later fails the configuration with the path it took.
function(tavro_forbid_links target)
  cmake_parse_arguments(F "" "" "NEVER" ${ARGN})
  list(JOIN F_NEVER "," never)
  set_property(GLOBAL APPEND PROPERTY TAVRO_FORBIDDEN_LINKS "${target}:${never}")
endfunction()

# Every target `target` reaches through its link libraries, each with the
# path that reached it, as "name=a -> b -> name" entries in `out`.
function(_tavro_link_closure target out)
  set(seen ${target})
  set(queue ${target})
  set(paths "${target}=${target}")
  while(queue)
    list(POP_FRONT queue current)
    foreach(entry ${paths})
      if(entry MATCHES "^${current}=(.*)$")
        set(path "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(libs)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(found ${current} ${property})
      if(found)
        list(APPEND libs ${found})
      endif()
    endforeach()
    foreach(lib ${libs})
      # A static library's private links reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        if(NOT lib IN_LIST seen)
          list(APPEND seen ${lib})
          list(APPEND queue ${lib})
          list(APPEND paths "${lib}=${path} -> ${lib}")
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# Fails the configuration when a target reaches a library it must never link.
function(tavro_check_layers)
  get_property(rules GLOBAL PROPERTY TAVRO_FORBIDDEN_LINKS)
  foreach(rule ${rules})
    string(REPLACE ":" ";" parts "${rule}")
    list(POP_FRONT parts target)
    string(REPLACE "," ";" never "${parts}")
    if(NOT TARGET ${target})
      continue()
    endif()
    _tavro_link_closure(${target} paths)
    foreach(entry ${paths})
      string(REGEX REPLACE "=.*$" "" name "${entry}")
      if(name IN_LIST never)
        string(REGEX REPLACE "^[^=]*=" "" path "${entry}")
        message(FATAL_ERROR "${target} must not link ${name}: ${path}")
      endif()
    endforeach()
  endforeach()
endfunction()
