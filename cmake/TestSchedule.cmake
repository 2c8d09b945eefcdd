# The order in which ctest starts the tests: the longest first (ctest's COST),
# so that a machine with few cores does not end its run waiting for a long
# test started last. Most of these hold the machine-wide or screen lock (see
# tavro_add_test), and those run one after another: starting the longest of
# them first is what keeps the whole run short. Seconds measured pinned to 2
# cores of a busy machine; tests not named cost 0 and start after these. Once
# a build folder has run its tests, ctest's own timings of it add to these.
set(_tavro_test_seconds
  program_test 390
  languages_test 135
  soak_short 123
  program_lost_phone_test 80
  road_graph_test 65
  dialogs_test 64
  usb_client_test 50
  link_client_test 42
  road_e2e_test 37
  ui_test 33
  preview_test 25
  protocol_native 21
  tray_test 21
  fuzz_build 20
  hub_test 18
  view_test 18
  startup_test 17
  camera_page_test 17
  camera_page_frame_test 16
  usbmux_test 15
  link_discovery_test 12
  recording_native_test 11
  media_native_test 11
  road_transport_test 11
  usb_app_real_usbmuxd 11
  view_camera_test 10
  usb_inetcat_fake 10)

# tavro_schedule_test(name): gives the test its place in that order; called
# by tavro_add_test and after each plain add_test (a test's properties can be
# set only in the folder that adds it).
function(tavro_schedule_test name)
  list(FIND _tavro_test_seconds ${name} _at)
  if(_at GREATER_EQUAL 0)
    math(EXPR _at "${_at} + 1")
    list(GET _tavro_test_seconds ${_at} _seconds)
    set_tests_properties(${name} PROPERTIES COST ${_seconds})
  endif()
endfunction()
