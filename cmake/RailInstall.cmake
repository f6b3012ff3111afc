# Install rules, in the directories of GNUInstallDirs, in two components that become the two
# Debian packages of RailPackage.cmake:
#   console: railconsole and railsim with their manual pages, railconsole's desktop entry and
#            the example ser2net configuration; no Qt, so a headless lab computer can have them.
#   panel:   railpanel with its manual page, desktop entry and icon.
# Each component also installs the package's copyright and changelog under doc/<package>.
#
# The manual pages are compressed as Debian wants them (man reads either). railpanel's 128 px
# icon is rendered from its SVG at build time with rsvg-convert (librsvg2-bin).
include(GNUInstallDirs)

set(RAIL_PACKAGE_MAINTAINER "railpanel developers <railpanel@example.com>" CACHE STRING
    "Maintainer named in the Debian packages and their changelogs")

set(rail_dist ${PROJECT_SOURCE_DIR}/dist)
set(rail_generated ${PROJECT_BINARY_DIR}/dist)
set(rail_dist_outputs)

# The date in the manual pages' footer: the day of the last commit (in UTC), or of
# SOURCE_DATE_EPOCH when that is set, as scripts/package does. So one commit's pages are the
# same whenever they are built. Outside a git checkout without SOURCE_DATE_EPOCH: today.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git log -1 --format=%ct
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE rail_last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rail_git_status ERROR_QUIET)
    if(rail_git_status EQUAL 0 AND rail_last_commit_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${rail_last_commit_time})
        string(TIMESTAMP RAIL_RELEASE_DATE "%Y-%m-%d" UTC)
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()
endif()
if(NOT RAIL_RELEASE_DATE)
    string(TIMESTAMP RAIL_RELEASE_DATE "%Y-%m-%d" UTC) # follows SOURCE_DATE_EPOCH when set
endif()

# A manual page of section 1, with the project version, the date above, the maintainer and
# the support page filled in, compressed.
function(rail_install_man_page page component)
    set(page_file ${rail_generated}/man/${page}.1)
    configure_file(${rail_dist}/man/${page}.1 ${page_file} @ONLY)
    add_custom_command(OUTPUT ${page_file}.gz
        COMMAND gzip -9 -n -k -f ${page_file}
        DEPENDS ${page_file}
        COMMENT "Compressing the manual page ${page}.1"
        VERBATIM)
    install(FILES ${page_file}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    set(rail_dist_outputs ${rail_dist_outputs} ${page_file}.gz PARENT_SCOPE)
endfunction()

# The copyright file and a compressed changelog, in the package's documentation directory.
function(rail_install_package_docs package component)
    set(RAIL_DEB_PACKAGE ${package})
    set(changelog ${rail_generated}/doc/${package}/changelog)
    configure_file(${rail_dist}/debian/changelog.in ${changelog} @ONLY)
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND gzip -9 -n -k -f ${changelog}
        DEPENDS ${changelog}
        COMMENT "Compressing the changelog of ${package}"
        VERBATIM)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${rail_dist}/debian/copyright ${changelog}.gz
            DESTINATION ${docdir} COMPONENT ${component})
    set(rail_dist_outputs ${rail_dist_outputs} ${changelog}.gz PARENT_SCOPE)
endfunction()

# Programs, stripped on `cmake --install --strip` and in the packages as Debian strips its own:
# also of the .comment section (the compiler's version string) and a .note section.
function(rail_install_programs component)
    install(TARGETS ${ARGN} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    foreach(program IN LISTS ARGN)
        install(CODE "
            if(CMAKE_INSTALL_DO_STRIP)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                    --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
            endif()" COMPONENT ${component})
    endforeach()
endfunction()

rail_install_programs(console railconsole railsim)
rail_install_man_page(railconsole console)
rail_install_man_page(railsim console)
install(FILES ${rail_dist}/railconsole.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT console)
rail_install_package_docs(railconsole console)
install(FILES ${rail_dist}/debian/railconsole.lintian-overrides RENAME railconsole
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT console)
# The ser2net configuration that the README shows, for a device on another machine.
install(FILES ${rail_dist}/examples/ser2net.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/railconsole/examples COMPONENT console)

if(RAIL_BUILD_PANEL)
    rail_install_programs(panel railpanel)
    rail_install_man_page(railpanel panel)
    install(FILES ${rail_dist}/railpanel.desktop
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT panel)
    rail_install_package_docs(railpanel panel)

    set(icons ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
    install(FILES ${rail_dist}/icons/railpanel.svg
            DESTINATION ${icons}/scalable/apps COMPONENT panel)
    find_program(RSVG_CONVERT rsvg-convert)
    if(RSVG_CONVERT)
        set(icon_png ${rail_generated}/icons/128x128/railpanel.png)
        add_custom_command(OUTPUT ${icon_png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${rail_generated}/icons/128x128
            COMMAND ${RSVG_CONVERT} --width 128 --height 128 --output ${icon_png}
                    ${rail_dist}/icons/railpanel.svg
            DEPENDS ${rail_dist}/icons/railpanel.svg
            COMMENT "Rendering railpanel's 128 px icon"
            VERBATIM)
        list(APPEND rail_dist_outputs ${icon_png})
        install(FILES ${icon_png} DESTINATION ${icons}/128x128/apps COMPONENT panel)
    else()
        message(WARNING "rsvg-convert (package librsvg2-bin) not found: railpanel's 128 px "
                        "icon is not built or installed, only the SVG one. Run scripts/deps.")
    endif()
endif()

add_custom_target(rail_dist_files ALL DEPENDS ${rail_dist_outputs})
