# Settings in the registry, localised strings and the UI-thread dispatcher:
# the pieces of the client's application layer that need no window of their
# own. Included by client/app/CMakeLists.txt.
add_library(tavro_appcore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strings_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_dispatcher.cpp
)
target_include_directories(tavro_appcore PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavro_appcore PUBLIC tavro::tinyxml2 advapi32 user32)
