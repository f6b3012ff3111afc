# Install rules, in the directories of GNUInstallDirs, in two components that become the two
# Debian packages of RailPackage.cmake:
#   console: railconsole and railsim with their manual pages, railconsole's desktop entry with
#            the wrapper it runs, and the example ser2net configuration; no Qt, so a headless
#            lab computer can have them.
#   panel:   railpanel with its manual page, desktop entry, AppStream metadata and icon.
# Each component also installs the README's part for users and the copyright under
# doc/<package>. The Debian changelog and lintian override belong to the packages only: a
# plain `cmake --install` leaves them out (EXCLUDE_FROM_ALL), CPack's component install not.
#
# Paths written into installed files (the manual pages, the desktop entry) are those of
# CMAKE_INSTALL_PREFIX at configure time: install into another prefix by configuring with it.
#
# The manual pages are compressed as Debian wants them (man reads either). railpanel's 128 px
# icon is rendered from its SVG at build time with rsvg-convert (librsvg2-bin).
include(GNUInstallDirs)

set(RAIL_PACKAGE_MAINTAINER "railpanel developers <railpanel@example.com>" CACHE STRING
    "Maintainer named in the Debian packages and their changelogs")
# railpanel's AppStream metadata: its id (reverse domain name, never to change once
# published), the project's home page and the address of its screenshot.
set(RAIL_APPSTREAM_ID "com.example.railpanel" CACHE STRING
    "AppStream component id of railpanel, a reverse domain name")
set(RAIL_HOMEPAGE_URL "https://example.com/railpanel" CACHE STRING
    "The project's home page, in railpanel's AppStream metadata")
set(RAIL_SCREENSHOT_URL "https://example.com/railpanel/railpanel.png" CACHE STRING
    "Address of railpanel's screenshot (docs/railpanel.png) in its AppStream metadata")

set(rail_dist ${PROJECT_SOURCE_DIR}/dist)
set(rail_generated ${PROJECT_BINARY_DIR}/dist)
set(rail_dist_outputs)

# The date in the manual pages' footer and railpanel's AppStream release: the day (in UTC) of
# SOURCE_DATE_EPOCH when that is set, as scripts/package does, else of the release time of
# scripts/release-time (the last commit's; in a tarball, the newest file's). So one commit's
# pages are the same whenever they are built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/release-time ${PROJECT_BINARY_DIR}
        OUTPUT_VARIABLE rail_release_time OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rail_release_status ERROR_QUIET)
    if(rail_release_status EQUAL 0 AND rail_release_time MATCHES "^[0-9]+$")
        set(ENV{SOURCE_DATE_EPOCH} ${rail_release_time})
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

# The README's part for users, up to its Development section, for the packages' documentation
# directories: so that the safety notes are on every installed system. Pictures are named by
# their caption, since the screenshots are not installed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md rail_readme)
string(FIND "${rail_readme}" "\n## Development\n" rail_development_at)
if(rail_development_at EQUAL -1)
    message(FATAL_ERROR "README.md has no \"## Development\" section: the installed README "
                        "is its text before that heading.")
endif()
string(SUBSTRING "${rail_readme}" 0 ${rail_development_at} rail_readme)
# Its section on the source tree's two commands (scripts/demo, scripts/test) is left out too:
# the packages carry no scripts/.
string(FIND "${rail_readme}" "\n## Try it, test it\n" rail_commands_at)
if(NOT rail_commands_at EQUAL -1)
    string(SUBSTRING "${rail_readme}" 0 ${rail_commands_at} rail_readme_before)
    math(EXPR rail_after_heading "${rail_commands_at} + 1")
    string(SUBSTRING "${rail_readme}" ${rail_after_heading} -1 rail_readme_after)
    string(FIND "${rail_readme_after}" "\n## " rail_next_at)
    string(SUBSTRING "${rail_readme_after}" ${rail_next_at} -1 rail_readme_after)
    set(rail_readme "${rail_readme_before}${rail_readme_after}")
endif()
string(REGEX REPLACE "!\\[([^]]*)\\]\\([^)]*\\)" "(Picture: \\1)" rail_readme "${rail_readme}")
set(rail_user_readme ${rail_generated}/doc/README.md)
file(WRITE ${rail_user_readme}.new "${rail_readme}
The source's README goes on with development: the demo, building, tests, packaging,
dependencies and performance.
")
configure_file(${rail_user_readme}.new ${rail_user_readme} COPYONLY) # a new time only if changed
add_custom_command(OUTPUT ${rail_user_readme}.gz
    COMMAND gzip -9 -n -k -f ${rail_user_readme}
    DEPENDS ${rail_user_readme}
    COMMENT "Compressing the README for users"
    VERBATIM)
list(APPEND rail_dist_outputs ${rail_user_readme}.gz)

# The README for users, the copyright file and a compressed changelog, in the package's
# documentation directory; the changelog only in the package.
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
    install(FILES ${rail_dist}/debian/copyright ${rail_user_readme}.gz
            DESTINATION ${docdir} COMPONENT ${component})
    install(FILES ${changelog}.gz DESTINATION ${docdir} COMPONENT ${component} EXCLUDE_FROM_ALL)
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
# The menu entry runs railconsole through a wrapper that keeps the terminal window open after
# it ends; the wrapper finds railconsole relative to itself.
set(rail_wrapper_dir ${CMAKE_INSTALL_LIBEXECDIR}/railconsole)
file(RELATIVE_PATH RAIL_LIBEXEC_TO_BINDIR /${rail_wrapper_dir} /${CMAKE_INSTALL_BINDIR})
set(RAIL_MENU_WRAPPER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/railconsole/railconsole-from-menu)
configure_file(${rail_dist}/railconsole-from-menu.in ${rail_generated}/railconsole-from-menu @ONLY)
install(PROGRAMS ${rail_generated}/railconsole-from-menu
        DESTINATION ${rail_wrapper_dir} COMPONENT console)
configure_file(${rail_dist}/railconsole.desktop ${rail_generated}/railconsole.desktop @ONLY)
install(FILES ${rail_generated}/railconsole.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT console)
rail_install_package_docs(railconsole console)
install(FILES ${rail_dist}/debian/railconsole.lintian-overrides RENAME railconsole
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT console
        EXCLUDE_FROM_ALL)
# The ser2net configuration that the README shows, for a device on another machine.
install(FILES ${rail_dist}/examples/ser2net.yaml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/railconsole/examples COMPONENT console)

if(RAIL_BUILD_PANEL)
    rail_install_programs(panel railpanel)
    rail_install_man_page(railpanel panel)
    install(FILES ${rail_dist}/railpanel.desktop
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT panel)
    rail_install_package_docs(railpanel panel)
    # AppStream metadata, by which software centres list railpanel.
    configure_file(${rail_dist}/railpanel.metainfo.xml.in
                   ${rail_generated}/${RAIL_APPSTREAM_ID}.metainfo.xml @ONLY)
    install(FILES ${rail_generated}/${RAIL_APPSTREAM_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT panel)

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
