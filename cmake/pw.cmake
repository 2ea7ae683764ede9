include(GNUInstallDirs)
# The executable and its engines, below the prefix; bin/ links to the
# executable (see cmake/install.cmake).
set(PW_INSTALL_APPDIR libexec/plexiwander CACHE STRING "Where the executable and its engines are installed, below the prefix")

# pw_add_test(AREA SOURCES a.cpp b.cpp LIBS pw_x pw_y [TIMEOUT s] [LOCK name])
# One GoogleTest executable per area, labelled with the area's name. LOCK
# keeps its cases from running alongside each other or other holders of the
# same lock (a shared X selection, for instance).
function(pw_add_test area)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  set(target test_${area})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE pw_test_support ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE PW_TEST_BUILD=1
    PW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  include(GoogleTest)
  # Cases run side by side (ctest -j): a tesseract in each must not start a
  # thread per core as well.
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${area} TIMEOUT ${T_TIMEOUT} ${lock} ENVIRONMENT OMP_THREAD_LIMIT=1
    DISCOVERY_TIMEOUT 60)
endfunction()

# pw_add_tool(NAME [NO_INSTALL] SOURCES ... LIBS ...): a stand-in executable in
# build/engines/, installed among the engines unless NO_INSTALL (a tool the
# install lays out elsewhere).
function(pw_add_tool name)
  cmake_parse_arguments(T "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(tool_${name} ${T_SOURCES})
  set_target_properties(tool_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${PW_ENGINES_DIR})
  target_link_libraries(tool_${name} PRIVATE ${T_LIBS})
  if(NOT T_NO_INSTALL)
    install(TARGETS tool_${name} DESTINATION ${PW_INSTALL_APPDIR}/engines)
  endif()
endfunction()

# pw_render_icon(SIZE OUT): the application's mark as a SIZE x SIZE PNG,
# rendered at build time from its one source picture.
find_program(PW_RSVG_CONVERT rsvg-convert REQUIRED)
set(PW_ICON_SOURCE ${CMAKE_SOURCE_DIR}/resources/icons/plexiwander.svg)
function(pw_render_icon size out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${PW_RSVG_CONVERT} --width ${size} --height ${size} --output ${out} ${PW_ICON_SOURCE}
    DEPENDS ${PW_ICON_SOURCE}
    VERBATIM)
endfunction()
