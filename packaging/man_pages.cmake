# The manual pages, made at build time from what the project keeps, so that they cannot drift:
# a program's page by help2man from the program's own --help; every other page from a
# Markdown file doc/<name>.<section>.md by pandoc. Each page is installed, compressed, into the
# package that holds its program: halvex-control-panel's into halvex-config, all others into
# halvex. Included by install.cmake; needs HALVEX_PACKAGE_DATE_EPOCH (debian_package.cmake).
find_program(HALVEX_HELP2MAN help2man REQUIRED)
find_program(HALVEX_PANDOC pandoc REQUIRED)
find_program(HALVEX_GZIP gzip REQUIRED)

set(HALVEX_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(HALVEX_MAN_PAGES)

# Installs the page ${HALVEX_MAN_DIR}/<name>.<section> (made by the caller's command) as
# share/man/man<section>/<name>.<section>.gz in `component`.
function(halvex_install_man_page name section component)
  set(page ${HALVEX_MAN_DIR}/${name}.${section})
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${HALVEX_GZIP} -9nf -k ${page}
                     DEPENDS ${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  set(HALVEX_MAN_PAGES ${HALVEX_MAN_PAGES} ${page}.gz PARENT_SCOPE)
endfunction()

# Every page of the product, as a SEE ALSO names it.
set(HALVEX_ALL_MAN_PAGES halvex-sc.8 halvex-reg.8 HalvexExport_Out.8 HalvexMervoInSrvc.8
                         HalvexMervoServer.8 HalvexExportIn.8 halvex-control-panel.1
                         halvex-settings.5)

# Writes the help2man include of the page `name`.`section`: its SEE ALSO, every other page of
# the product and the administrator's guide.
function(halvex_write_see_also name section file)
  set(others)
  foreach(other ${HALVEX_ALL_MAN_PAGES})
    if(NOT other STREQUAL "${name}.${section}")
      string(REGEX REPLACE "^(.+)\\.([1-9])$" ".BR \\1 (\\2)" entry ${other})
      list(APPEND others ${entry})
    endif()
  endforeach()
  list(JOIN others ",\n" text)
  file(WRITE ${file} "[SEE ALSO]\n${text}.\n.PP\nThe administrator's guide, with the set-up step "
                     "by step:\n.IR /usr/share/doc/halvex/README.md.gz .\n")
endfunction()

# A program's page: help2man runs the built program with --help. `summary` is its NAME line.
# packaging/<program>.h2m, when there is one, adds sections of its own.
function(halvex_program_man_page target section component summary)
  set(page ${HALVEX_MAN_DIR}/${target}.${section})
  set(see_also ${HALVEX_MAN_DIR}/see-also/${target}.h2m)
  halvex_write_see_also(${target} ${section} ${see_also})
  set(includes --include=${see_also})
  set(own ${HALVEX_INSTALL_SOURCE}/${target}.h2m)
  if(EXISTS ${own})
    list(APPEND includes --include=${own})
  else()
    set(own)
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEX_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HALVEX_PACKAGE_DATE_EPOCH}
            ${HALVEX_HELP2MAN} --no-info --section=${section} --name=${summary}
            --version-string=${PROJECT_VERSION} --manual=Halvex ${includes} --output=${page}
            $<TARGET_FILE:${target}>
    DEPENDS ${target} ${see_also} ${own}
    VERBATIM)
  halvex_install_man_page(${target} ${section} ${component})
  set(HALVEX_MAN_PAGES ${HALVEX_MAN_PAGES} PARENT_SCOPE)
endfunction()

halvex_program_man_page(halvex-sc 8 server "start, stop and query the Halvex services")
halvex_program_man_page(halvex-reg 8 server "edit the Halvex registry")
halvex_program_man_page(HalvexExport_Out 8 server "the Halvex export service")
halvex_program_man_page(HalvexMervoInSrvc 8 server "the Halvex mail intake service")
halvex_program_man_page(HalvexMervoServer 8 server "the Halvex HTTP intake service")
halvex_program_man_page(HalvexExportIn 8 server "the Halvex COM intake server")
halvex_program_man_page(halvex-control-panel 1 config "open the Halvex settings applet")

# Every doc/<name>.<section>.md is a page of its own (the settings reference, and whatever
# page is added there later).
file(GLOB HALVEX_MARKDOWN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
foreach(source ${HALVEX_MARKDOWN_PAGES})
  get_filename_component(file_name ${source} NAME)
  if(NOT file_name MATCHES "^(.+)\\.([1-9])\\.md$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(section ${CMAKE_MATCH_2})
  set(component server)
  if(name STREQUAL "halvex-control-panel")
    set(component config)
  endif()
  add_custom_command(
    OUTPUT ${HALVEX_MAN_DIR}/${name}.${section}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVEX_MAN_DIR}
    COMMAND ${HALVEX_PANDOC} --standalone --from=markdown --to=man
            --output=${HALVEX_MAN_DIR}/${name}.${section} ${source}
    DEPENDS ${source}
    VERBATIM)
  halvex_install_man_page(${name} ${section} ${component})
endforeach()

add_custom_target(halvex_man_pages ALL DEPENDS ${HALVEX_MAN_PAGES})
