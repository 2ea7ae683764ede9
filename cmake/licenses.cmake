# The licence texts of the components the application ships, written to
# <build>/resources/licenses (opened from the About section): the npm
# packages and fonts the page build lists, plus the npm tarballs that areas
# unpack themselves (they add them to the global property
# PW_SHIPPED_NPM_TARBALLS, together with the target that fetches them).
set(PW_LICENSES_DIR ${CMAKE_BINARY_DIR}/resources/licenses)
set(pw_bundled_packages ${CMAKE_SOURCE_DIR}/web/dist-licenses/packages.json)
set(pw_licenses_script ${CMAKE_SOURCE_DIR}/web/scripts/licenses.mjs)
get_property(pw_tarballs GLOBAL PROPERTY PW_SHIPPED_NPM_TARBALLS)
get_property(pw_tarball_targets GLOBAL PROPERTY PW_SHIPPED_NPM_TARBALL_TARGETS)
find_program(PW_NODE node REQUIRED)
add_custom_command(OUTPUT ${PW_LICENSES_DIR}/index.txt
  COMMAND ${PW_NODE} ${pw_licenses_script} ${pw_bundled_packages} ${PW_LICENSES_DIR} ${pw_tarballs}
  DEPENDS ${pw_bundled_packages} ${pw_licenses_script} ${pw_tarballs}
  COMMENT "Writing the licence texts of the shipped components"
  VERBATIM)
add_custom_target(pw_licenses ALL DEPENDS ${PW_LICENSES_DIR}/index.txt)
if(pw_tarball_targets)
  add_dependencies(pw_licenses ${pw_tarball_targets})
endif()
