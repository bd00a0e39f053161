# Installation rules and the Debian packages (cpack -G DEB) of the whole product; this folder
# holds them with the Debian files. Included by the top-level CMakeLists.txt once every program
# target exists. Every rule names its component: server (package halvex), config (package
# halvex-config), or folders (the data and journal folders, which the package's postinst makes
# instead, so that removing keeps them and purging removes them).
set(HALVEX_INSTALL_SOURCE ${CMAKE_SOURCE_DIR}/packaging)
set(HALVEX_INSTALL_BINARY ${CMAKE_BINARY_DIR}/install)
include(${HALVEX_INSTALL_SOURCE}/debian_package.cmake)

# The postrm and the intake server's unit name its bus name, as the program's code has it.
file(STRINGS ${CMAKE_SOURCE_DIR}/common/halvex_export_in_interface.h HALVEX_BUS_NAME_LINE
     REGEX "kHalvexExportInBusName\\[\\] = ")
if(NOT HALVEX_BUS_NAME_LINE MATCHES "\"([A-Za-z0-9.]+)\"")
  message(FATAL_ERROR "kHalvexExportInBusName not found in common/halvex_export_in_interface.h")
endif()
set(HALVEX_EXPORT_IN_BUS_NAME ${CMAKE_MATCH_1})

# The units, with the sandbox put into each; the paths of the installed programs are put in at
# install time, for the prefix the installation has.
file(READ ${HALVEX_INSTALL_SOURCE}/sandbox.conf HALVEX_SANDBOX)
foreach(kept HALVEX_SBIN_DIR HALVEX_PROGRAM_PATH)
  set(${kept} "@${kept}@")
endforeach()
foreach(unit halvex.service halvex-intake-server.service)
  configure_file(${HALVEX_INSTALL_SOURCE}/${unit}.in ${HALVEX_INSTALL_BINARY}/${unit}.in @ONLY)
endforeach()

include(${HALVEX_INSTALL_SOURCE}/man_pages.cmake)

# The programs and the applet, in the programs' folder.
install(TARGETS HalvexExport_Out HalvexMervoInSrvc HalvexExportIn HalvexMervoServer halvex-sc
                halvex-reg
        RUNTIME DESTINATION ${HALVEX_PROGRAM_DIR} COMPONENT server)
install(TARGETS halvex-control-panel RUNTIME DESTINATION ${HALVEX_PROGRAM_DIR} COMPONENT config)
install(TARGETS Halvex_Export_Config LIBRARY DESTINATION ${HALVEX_PROGRAM_DIR} COMPONENT config)

# The tools an administrator runs by name, linked into /usr/sbin; each finds its folder (and
# the applet beside it) through /proc/self/exe, which names the program, not the link.
file(MAKE_DIRECTORY ${HALVEX_INSTALL_BINARY}/sbin)
foreach(tool halvex-sc halvex-reg halvex-control-panel)
  file(CREATE_LINK ../${HALVEX_PROGRAM_DIR}/${tool} ${HALVEX_INSTALL_BINARY}/sbin/${tool} SYMBOLIC)
  set(component server)
  if(tool STREQUAL "halvex-control-panel")
    set(component config)
  endif()
  install(FILES ${HALVEX_INSTALL_BINARY}/sbin/${tool} DESTINATION ${CMAKE_INSTALL_SBINDIR}
          COMPONENT ${component})
endforeach()

# The language files of the applet, one for every language it ships.
install(FILES ${HALVEX_LANGUAGE_FILES} DESTINATION ${HALVEX_SHARE_DIR} COMPONENT config)

# Files that name the installed programs are written at install time, for the prefix the
# installation has (cmake --install --prefix, cpack): the D-Bus activation file and policy of
# the COM intake server, by the registration's own code, where Debian keeps a package's ones;
# the unit that starts the automatic services at boot, and the one the bus starts the intake
# server through.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"$<TARGET_FILE:halvex_dbus_files>\" \"\${root}/share/dbus-1\"
                          \"\${CMAKE_INSTALL_PREFIX}/${HALVEX_PROGRAM_DIR}/HalvexExportIn\"
                  RESULT_VARIABLE written)
  if(NOT written EQUAL 0)
    message(FATAL_ERROR \"The D-Bus files of HalvexExportIn cannot be written\")
  endif()
  set(HALVEX_SBIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  set(HALVEX_PROGRAM_PATH \"\${CMAKE_INSTALL_PREFIX}/${HALVEX_PROGRAM_DIR}/HalvexExportIn\")
  foreach(unit halvex.service halvex-intake-server.service)
    configure_file(\"${HALVEX_INSTALL_BINARY}/\${unit}.in\"
                   \"\${root}/lib/systemd/system/\${unit}\" @ONLY)
  endforeach()
  message(STATUS \"Installing: \${root}/share/dbus-1 (HalvexExportIn), \${root}/lib/systemd/system (halvex.service, halvex-intake-server.service)\")
" COMPONENT server)

# The environment file of the services: the programs look for it there whatever the prefix.
install(FILES ${HALVEX_INSTALL_SOURCE}/environment DESTINATION /etc/halvex COMPONENT server)

# The folders of the data and the journals, for an installation without the package.
install(DIRECTORY DESTINATION /var/lib/halvex COMPONENT folders)
install(DIRECTORY DESTINATION /var/log/halvex COMPONENT folders)

# The reference database package and its loaders, to try the system without the source tree:
# the loaders find db/ beside their own folder, as in the source tree.
set(HALVEX_REFERENCE_DIR ${HALVEX_SHARE_DIR}/reference-package)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/db/ DESTINATION ${HALVEX_REFERENCE_DIR}/db COMPONENT server)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/load-package ${CMAKE_SOURCE_DIR}/scripts/load-sample-data
        DESTINATION ${HALVEX_REFERENCE_DIR}/scripts COMPONENT server)

# The documentation of each package: the administrator's guide (doc/administrators-guide.md) as
# the README of halvex, the machine-readable copyright and the Debian changelog in both,
# compressed as Debian keeps them. The repository's README.md is the developers'.
set(HALVEX_DOC_BINARY ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${HALVEX_DOC_BINARY}/README.md.gz ${HALVEX_DOC_BINARY}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEX_DOC_BINARY}
  COMMAND ${HALVEX_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/doc/administrators-guide.md
          > ${HALVEX_DOC_BINARY}/README.md.gz
  COMMAND ${HALVEX_GZIP} -9n -c ${HALVEX_INSTALL_SOURCE}/changelog
          > ${HALVEX_DOC_BINARY}/changelog.Debian.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/administrators-guide.md ${HALVEX_INSTALL_SOURCE}/changelog)
add_custom_target(halvex_package_docs ALL DEPENDS ${HALVEX_DOC_BINARY}/README.md.gz
                                                  ${HALVEX_DOC_BINARY}/changelog.Debian.gz)
install(FILES ${HALVEX_DOC_BINARY}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT server)
foreach(component_package server:halvex config:halvex-config)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${HALVEX_INSTALL_SOURCE}/copyright ${HALVEX_DOC_BINARY}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# What lintian reports of each package and is so on purpose, with the reasons.
install(FILES ${HALVEX_INSTALL_SOURCE}/lintian-overrides.halvex
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME halvex COMPONENT server)
install(FILES ${HALVEX_INSTALL_SOURCE}/lintian-overrides.halvex-config
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME halvex-config
        COMPONENT config)
configure_file(${HALVEX_INSTALL_SOURCE}/postrm.in ${HALVEX_INSTALL_BINARY}/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
