# Installation of the tools, the plug-ins and the reader library, and the Debian package.
#
# Layout below the prefix: bin/ the three tools; lib/kovalt/ the host library and the window
# module of scenehost; lib/kovalt/plugins/ the plug-ins (and their window modules in folders of
# their own), where an installed scenehost looks by default; lib/libkovalt2.a with its headers
# in include/kovalt2/lib/ and lib/pkgconfig/kovalt2.pc; share/man/man1/ the manual pages.
# The folders (KOVALT_PRIVATE_LIBDIR, KOVALT_PLUGIN_INSTALL_DIR) are set in the top CMakeLists.

set_target_properties(scenehost kv2 mdb PROPERTIES INSTALL_RPATH "$ORIGIN/../${KOVALT_PRIVATE_LIBDIR}")
set_target_properties(qt_scenehost_gui PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(kovalt_max7 drovik PROPERTIES INSTALL_RPATH "$ORIGIN/..")
set_target_properties(qt_kovalt_max7 qt_drovik_windows PROPERTIES INSTALL_RPATH "$ORIGIN/..:$ORIGIN/../..")

install(TARGETS scenehost kv2 mdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS host_sdk LIBRARY DESTINATION ${KOVALT_PRIVATE_LIBDIR})
install(TARGETS qt_scenehost_gui LIBRARY DESTINATION ${KOVALT_PRIVATE_LIBDIR})
install(TARGETS kovalt_max7 drovik LIBRARY DESTINATION ${KOVALT_PLUGIN_INSTALL_DIR})
install(TARGETS qt_kovalt_max7 LIBRARY DESTINATION ${KOVALT_PLUGIN_INSTALL_DIR}/kovalt_max7)
install(TARGETS qt_drovik_windows LIBRARY DESTINATION ${KOVALT_PLUGIN_INSTALL_DIR}/drovik)

# The reader library for games and tools that load .kv2 files.
install(TARGETS kovalt2 ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB KOVALT2_HEADERS ${PROJECT_SOURCE_DIR}/kovalt2/lib/*.h)
install(FILES ${KOVALT2_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kovalt2/lib)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kovalt2.pc.in ${CMAKE_BINARY_DIR}/kovalt2.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kovalt2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Manual pages, made from each tool's --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(pages)
  foreach(tool scenehost kv2 mdb)
    set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --output=${page} $<TARGET_FILE:${tool}>
      DEPENDS ${tool}
      COMMENT "Manual page of ${tool}")
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

file(GLOB KOVALT_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png
     ${PROJECT_SOURCE_DIR}/docs/*.html)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${KOVALT_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# make package: a .deb whose dependencies dpkg-shlibdeps reads off the installed binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kovalt-tools)
set(CPACK_PACKAGE_VERSION 2.6.0)
set(CPACK_PACKAGE_CONTACT "Kovalt tools team <tools@kovalt.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Scene exporters to .kv2 and .mdb files, their host and the .kv2 reader")
set(CPACK_PACKAGE_DESCRIPTION
    "scenehost imports scenes and runs the kovalt_max7 (.kv2) and drovik (.mdb) export plug-ins;\nkv2 and mdb inspect and check what they write; libkovalt2 reads .kv2 files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib ${KOVALT_PLUGIN_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
