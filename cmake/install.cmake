# What `cmake --install` lays out below the prefix (with /usr, Debian's paths):
#   libexec/plexiwander/plexiwander         the executable
#   libexec/plexiwander/engines/            the stand-in tools (pw_add_tool)
#   libexec/plexiwander/brew-helper         the tools installer's privileged helper
#   libexec/plexiwander/resources -> ../../share/plexiwander
#   share/plexiwander/                      the resources: the models, the licences
#                                           of the works of others the program
#                                           carries, the package-managed mark
#   bin/plexiwander -> ../libexec/plexiwander/plexiwander
#   share/man/man1/plexiwander.1.gz
#   share/polkit-1/actions/                 the helper's polkit action
#   share/applications/plexiwander.desktop
#   share/icons/hicolor/                    16 to 512 px, scalable and symbolic
#   share/metainfo/com.plexiwander.app.metainfo.xml
#   share/licenses/plexiwander/LICENSE
if(NOT TARGET plexiwander)
  return()
endif()

set(PW_INSTALL_STAGE ${CMAKE_BINARY_DIR}/install)
file(MAKE_DIRECTORY ${PW_INSTALL_STAGE})

install(TARGETS plexiwander DESTINATION ${PW_INSTALL_APPDIR})
# Relative, so the link holds under any prefix and DESTDIR.
file(RELATIVE_PATH PW_EXE_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${PW_INSTALL_APPDIR}/plexiwander)
file(CREATE_LINK ${PW_EXE_FROM_BIN} ${PW_INSTALL_STAGE}/plexiwander SYMBOLIC)
install(FILES ${PW_INSTALL_STAGE}/plexiwander DESTINATION ${CMAKE_INSTALL_BINDIR})

# Resources as the build lays them out, less the model download cache and
# the helper's set-up package: an installed copy has its helper already.
set(PW_INSTALL_RESOURCES ${CMAKE_INSTALL_DATADIR}/plexiwander)
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/ DESTINATION ${PW_INSTALL_RESOURCES}
  PATTERN download EXCLUDE PATTERN setup EXCLUDE)
# The program finds its resources beside itself.
file(RELATIVE_PATH PW_RESOURCES_FROM_APPDIR /${PW_INSTALL_APPDIR} /${PW_INSTALL_RESOURCES})
file(CREATE_LINK ${PW_RESOURCES_FROM_APPDIR} ${PW_INSTALL_STAGE}/resources SYMBOLIC)
install(FILES ${PW_INSTALL_STAGE}/resources DESTINATION ${PW_INSTALL_APPDIR})
# An installed copy is updated by whoever installed it (the package manager),
# never by the application itself.
file(WRITE ${PW_INSTALL_STAGE}/package-managed
  "This copy of Plexiwander is updated by the package manager that installed it.\n")
install(FILES ${PW_INSTALL_STAGE}/package-managed DESTINATION ${PW_INSTALL_RESOURCES})

# The privileged helper where its polkit action expects it.
install(TARGETS tool_brew-helper DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/plexiwander)
install(FILES ${CMAKE_SOURCE_DIR}/resources/polkit/com.plexiwander.app.brew-helper.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

# The desktop entry starts the program from PATH.
set(EXEC plexiwander)
configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/plexiwander.desktop ${PW_INSTALL_STAGE}/plexiwander.desktop @ONLY)
install(FILES ${PW_INSTALL_STAGE}/plexiwander.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Icons: every size rendered from the one source picture.
set(PW_HICOLOR ${CMAKE_BINARY_DIR}/icons/hicolor)
set(PW_HICOLOR_PNGS)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${PW_HICOLOR}/${size}x${size}/apps/plexiwander.png)
  file(MAKE_DIRECTORY ${PW_HICOLOR}/${size}x${size}/apps)
  pw_render_icon(${size} ${png})
  list(APPEND PW_HICOLOR_PNGS ${png})
endforeach()
add_custom_target(pw_icons ALL DEPENDS ${PW_HICOLOR_PNGS})
install(DIRECTORY ${PW_HICOLOR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PW_ICON_SOURCE} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/plexiwander-symbolic.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)

# AppStream and the manual page: this version's release, dated by
# SOURCE_DATE_EPOCH when set.
string(TIMESTAMP PW_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/metainfo/com.plexiwander.app.metainfo.xml.in
  ${PW_INSTALL_STAGE}/com.plexiwander.app.metainfo.xml @ONLY)
install(FILES ${PW_INSTALL_STAGE}/com.plexiwander.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian's policy wants it (no name or time
# in the gzip header).
configure_file(${CMAKE_SOURCE_DIR}/resources/man/plexiwander.1.in ${PW_INSTALL_STAGE}/plexiwander.1 @ONLY)
find_program(PW_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${PW_INSTALL_STAGE}/plexiwander.1.gz
  COMMAND ${PW_GZIP} -9nf -k ${PW_INSTALL_STAGE}/plexiwander.1
  DEPENDS ${PW_INSTALL_STAGE}/plexiwander.1
  VERBATIM)
add_custom_target(pw_manual ALL DEPENDS ${PW_INSTALL_STAGE}/plexiwander.1.gz)
install(FILES ${PW_INSTALL_STAGE}/plexiwander.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Licences: the program's own; those of the works of others it carries are
# among the resources, where the About section opens them
# (cmake/licenses.cmake writes them).
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/plexiwander)
