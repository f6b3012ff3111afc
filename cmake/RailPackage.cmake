# Debian packages built by CPack from the install components of RailInstall.cmake:
#   railconsole: railconsole and railsim, no Qt (a headless lab computer needs nothing more);
#   railpanel:   the window program, which pulls in Qt.
# Build them with scripts/package (a Release build with Debian's hardening flags). The
# dependencies are computed from the programs' shared libraries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RAIL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console)
if(RAIL_BUILD_PANEL)
    list(APPEND CPACK_COMPONENTS_ALL panel)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RAIL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME railconsole)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "console for a KZ series multi-channel voltage source
railconsole talks to a KZ series multi-channel voltage source (up to 16
outputs, some of them kilovolts) on a USB virtual serial port. It lists the
serial ports, identifies the device, and then sends every typed line to the
device and prints its answer, marking time-outs, acknowledgements and answers
that begin with a control character. A device on another machine can be
reached through RFC 2217 or raw TCP, for example from ser2net.

The package also holds railsim, which plays the device on a pseudo-terminal
so that railconsole and railpanel can be tried without the device. Neither
program needs a graphical desktop.")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME railpanel)
set(CPACK_DEBIAN_PANEL_PACKAGE_SUGGESTS railconsole)
set(CPACK_DEBIAN_PANEL_DESCRIPTION
    "window for setting the outputs of a KZ series voltage source
railpanel sets the output voltages of a KZ series multi-channel voltage
source (up to 16 outputs, some of them kilovolts) on a USB virtual serial
port. It identifies the device, gives up to 16 voltage fields the device's
range with six significant digits at full scale, and every 300 ms sends the
values that changed since they were last sent. Each step of the mouse wheel,
the arrow keys or the step buttons changes the digit behind the text cursor.

The console program railconsole and the device simulator railsim are in the
package railconsole.")

include(CPack)
