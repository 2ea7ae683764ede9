# The licences of the works of others the application carries, written by one
# generator (web/scripts/licenses.mjs) from what the page build lists (the npm
# packages in its bundle and the fonts beside it) and the model's npm tarball
# into <build>/resources/licenses: an index and a file per component, opened
# from the About section and installed with the resources.
set(PW_LICENSES_DIR ${CMAKE_BINARY_DIR}/resources/licenses)
set(pw_bundled_packages ${CMAKE_SOURCE_DIR}/web/dist-licenses/packages.json)
set(pw_licenses_script ${CMAKE_SOURCE_DIR}/web/scripts/licenses.mjs)
find_program(PW_NODE node REQUIRED)
add_custom_command(OUTPUT ${PW_LICENSES_DIR}/index.txt
  COMMAND ${PW_NODE} ${pw_licenses_script} ${pw_bundled_packages} ${PW_LICENSES_DIR} ${PW_ISNET_TARBALL_USED}
  DEPENDS ${pw_bundled_packages} ${pw_licenses_script} ${PW_ISNET_TARBALL_USED}
  COMMENT "Writing the licence texts of the shipped components"
  VERBATIM)
add_custom_target(pw_licenses ALL DEPENDS ${PW_LICENSES_DIR}/index.txt)
if(TARGET pw_background_model)
  add_dependencies(pw_licenses pw_background_model)
endif()
