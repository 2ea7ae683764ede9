# The framework's add-ons, compiled into pw_framework. Included from
# src/framework/CMakeLists.txt.
pkg_check_modules(PW_KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)

set(PW_ADDON_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PW_ADDON_SOURCES
  ${PW_ADDON_DIR}/autostart.cpp
  ${PW_ADDON_DIR}/deep_link.cpp
  ${PW_ADDON_DIR}/dialog.cpp
  ${PW_ADDON_DIR}/file_scope.cpp
  ${PW_ADDON_DIR}/fs.cpp
  ${PW_ADDON_DIR}/global_shortcut.cpp
  ${PW_ADDON_DIR}/path.cpp
  ${PW_ADDON_DIR}/process.cpp
  ${PW_ADDON_DIR}/shell.cpp
  ${PW_ADDON_DIR}/single_instance.cpp
  ${PW_ADDON_DIR}/window.cpp)

# The settings store keeps its own list (it appends to PW_ADDON_SOURCES).
if(EXISTS ${PW_ADDON_DIR}/store.cmake)
  include(${PW_ADDON_DIR}/store.cmake)
endif()

target_sources(pw_framework PRIVATE ${PW_ADDON_SOURCES})
target_link_libraries(pw_framework PUBLIC PkgConfig::PW_KEYBINDER)
