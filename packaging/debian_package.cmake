# The two Debian packages of one build (cpack -G DEB, one package per install component):
#   halvex         (component server) the services, the COM intake server, halvex-sc,
#                  halvex-reg, the unit, the D-Bus files, the environment file, the reference
#                  database package, the documentation; no Qt
#   halvex-config  (component config) the settings applet and halvex-control-panel, with Qt
# The Debian changelog beside this file is the one source of the Debian revision, the
# maintainer and the date of the release; its version must be the project's.
file(STRINGS ${HALVEX_INSTALL_SOURCE}/changelog HALVEX_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT HALVEX_CHANGELOG_HEAD MATCHES "^halvex \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "${HALVEX_INSTALL_SOURCE}/changelog: the first line is no "
                      "\"halvex (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${HALVEX_INSTALL_SOURCE}/changelog: version ${CMAKE_MATCH_1}, but the "
                      "project is ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
set(HALVEX_DEBIAN_REVISION ${CMAKE_MATCH_2})
file(STRINGS ${HALVEX_INSTALL_SOURCE}/changelog HALVEX_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
if(NOT HALVEX_CHANGELOG_TRAILER MATCHES "^ -- (.+ <[^>]+>)  (.+)$")
  message(FATAL_ERROR "${HALVEX_INSTALL_SOURCE}/changelog: no \" -- NAME <ADDRESS>  DATE\" line")
endif()
set(HALVEX_PACKAGE_MAINTAINER ${CMAKE_MATCH_1})
execute_process(COMMAND date -d "${CMAKE_MATCH_2}" +%s OUTPUT_VARIABLE HALVEX_PACKAGE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server config)
set(CPACK_PACKAGE_NAME halvex)
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_CONTACT "${HALVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HALVEX_DEBIAN_REVISION})
set(CPACK_SET_DESTDIR ON)  # /etc is an absolute place
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME halvex)
# postinst makes the system user the services run as with adduser.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "dbus, adduser")
# The loaders of the reference package run psql.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "postgresql-client")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "data exchange between an operations centre and a web system
Halvex moves card-processing data between an operations centre's database and
a web system that the operations centre reaches only through files, e-mail
and HTTP.
.
This package holds the server side, without a desktop: the export service
(HalvexExport_Out), the mail intake service (HalvexMervoInSrvc), the HTTP
intake service (HalvexMervoServer), the COM intake server on D-Bus
(HalvexExportIn), the service manager halvex-sc, the registry editor
halvex-reg, the systemd units that start the automatic services at boot and
the intake server for the bus, and a reference database package for
PostgreSQL with sample data to try the system with. The services run as the
system user halvex, which the package makes, in a sandbox.
.
The settings applet is in the package halvex-config.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${HALVEX_INSTALL_SOURCE}/conffiles ${HALVEX_INSTALL_SOURCE}/postinst
    ${HALVEX_INSTALL_SOURCE}/prerm ${HALVEX_INSTALL_BINARY}/postrm)

set(CPACK_DEBIAN_CONFIG_PACKAGE_NAME halvex-config)
set(CPACK_DEBIAN_CONFIG_PACKAGE_DEPENDS
    "halvex (= ${PROJECT_VERSION}-${HALVEX_DEBIAN_REVISION})")
# Qt's own texts (folder picker, standard buttons) in the applet's language.
set(CPACK_DEBIAN_CONFIG_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_CONFIG_DESCRIPTION
    "settings applet of the Halvex data exchange
Halvex moves card-processing data between an operations centre's database and
a web system that the operations centre reaches only through files, e-mail
and HTTP.
.
This package holds the settings applet (Qt), which edits every setting, the
export schedule and the language, tests the database connection, and starts,
pauses and stops the services, and its host halvex-control-panel. Opening the
applet needs a display; the services in the package halvex need none.")

include(CPack)
