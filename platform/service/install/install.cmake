# Installation rules and the Debian package (cpack -G DEB). Included by the top-level
# CMakeLists.txt once every program target exists.
set(HALVEX_INSTALL_SOURCE ${CMAKE_SOURCE_DIR}/platform/service/install)
set(HALVEX_INSTALL_BINARY ${CMAKE_BINARY_DIR}/install)

# The programs and the applet, in the programs' folder.
install(TARGETS HalvexExport_Out HalvexMervoInSrvc HalvexExportIn HalvexMervoServer halvex-sc
                halvex-reg halvex-control-panel
        RUNTIME DESTINATION ${HALVEX_PROGRAM_DIR})
install(TARGETS Halvex_Export_Config LIBRARY DESTINATION ${HALVEX_PROGRAM_DIR})

# The tools an administrator runs by name, linked into /usr/sbin; each finds its folder (and
# the applet beside it) through /proc/self/exe, which names the program, not the link.
file(MAKE_DIRECTORY ${HALVEX_INSTALL_BINARY}/sbin)
foreach(tool halvex-sc halvex-reg halvex-control-panel)
  file(CREATE_LINK ../${HALVEX_PROGRAM_DIR}/${tool} ${HALVEX_INSTALL_BINARY}/sbin/${tool} SYMBOLIC)
  install(FILES ${HALVEX_INSTALL_BINARY}/sbin/${tool} DESTINATION ${CMAKE_INSTALL_SBINDIR})
endforeach()

# The Russian language file of the applet.
install(FILES ${HALVEX_LANGUAGE_FILE} DESTINATION ${HALVEX_SHARE_DIR})

# Files that name the installed programs are written at install time, for the prefix the
# installation has (cmake --install --prefix, cpack): the D-Bus activation file and policy of
# the COM intake server, by the registration's own code, where Debian keeps a package's ones;
# and the unit that starts the automatic services at boot.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"$<TARGET_FILE:halvex_dbus_files>\" \"\${root}/share/dbus-1\"
                          \"\${CMAKE_INSTALL_PREFIX}/${HALVEX_PROGRAM_DIR}/HalvexExportIn\"
                  RESULT_VARIABLE written)
  if(NOT written EQUAL 0)
    message(FATAL_ERROR \"The D-Bus files of HalvexExportIn cannot be written\")
  endif()
  set(HALVEX_SBIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${HALVEX_INSTALL_SOURCE}/halvex.service.in\"
                 \"\${root}/lib/systemd/system/halvex.service\" @ONLY)
  message(STATUS \"Installing: \${root}/share/dbus-1 (HalvexExportIn), \${root}/lib/systemd/system/halvex.service\")
")

# The environment file of the services, and the folders of the data and the journals: the
# programs look for them in these places whatever the prefix.
install(FILES ${HALVEX_INSTALL_SOURCE}/environment DESTINATION /etc/halvex)
install(DIRECTORY DESTINATION /var/lib/halvex)
install(DIRECTORY DESTINATION /var/log/halvex)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvex)
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_CONTACT "Halvex administrators <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Halvex data exchange: export, mail and HTTP intake services, COM intake server, settings")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SET_DESTDIR ON)  # /etc and /var are absolute places
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${HALVEX_INSTALL_SOURCE}/conffiles ${HALVEX_INSTALL_SOURCE}/postinst
    ${HALVEX_INSTALL_SOURCE}/prerm ${HALVEX_INSTALL_SOURCE}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
