# Install rules, in the directories of GNUInstallDirs, in two components that become the two
# Debian packages of RailPackage.cmake:
#   console: railconsole and railsim with their manual pages and railconsole's desktop entry;
#            no Qt, so a headless lab computer can have them.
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

# A manual page of section 1, with the project version filled in, compressed.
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

install(TARGETS railconsole railsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
rail_install_man_page(railconsole console)
rail_install_man_page(railsim console)
install(FILES ${rail_dist}/railconsole.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT console)
rail_install_package_docs(railconsole console)

if(RAIL_BUILD_PANEL)
    install(TARGETS railpanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT panel)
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
