# What `cmake --install` lays out below the prefix (with /usr, Debian's paths):
#   lib/plexiwander/plexiwander             the executable
#   lib/plexiwander/engines/                the stand-in tools (pw_add_tool)
#   lib/plexiwander/resources/              the PDF engine link, the models, the
#                                           set-up package, the package-managed mark
#   bin/plexiwander -> ../lib/plexiwander/plexiwander
#   libexec/plexiwander/brew-helper         the tools installer's privileged helper
#   share/polkit-1/actions/                 its polkit action
#   share/applications/plexiwander.desktop
#   share/icons/hicolor/                    16 to 512 px, scalable and symbolic
#   share/metainfo/com.plexiwander.app.metainfo.xml
#   share/licenses/plexiwander/             the licences of what is installed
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

# Resources as the build lays them out, less the model download cache.
install(DIRECTORY ${CMAKE_BINARY_DIR}/resources/ DESTINATION ${PW_INSTALL_APPDIR}/resources
  PATTERN download EXCLUDE)
# An installed copy is updated by whoever installed it (the package manager),
# never by the application itself.
file(WRITE ${PW_INSTALL_STAGE}/package-managed
  "This copy of Plexiwander is updated by the package manager that installed it.\n")
install(FILES ${PW_INSTALL_STAGE}/package-managed DESTINATION ${PW_INSTALL_APPDIR}/resources)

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

# AppStream: this version's release, dated by SOURCE_DATE_EPOCH when set.
string(TIMESTAMP PW_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/resources/metainfo/com.plexiwander.app.metainfo.xml.in
  ${PW_INSTALL_STAGE}/com.plexiwander.app.metainfo.xml @ONLY)
install(FILES ${PW_INSTALL_STAGE}/com.plexiwander.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Licences: the program's, and those of the works of others it carries
# (cmake/licenses.cmake writes them).
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${PW_THIRD_PARTY_LICENSES} DESTINATION ${CMAKE_INSTALL_DATADIR}/licenses/plexiwander)
