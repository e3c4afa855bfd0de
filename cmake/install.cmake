# Where an installed Velmora puts its files, following the freedesktop layout, and the Debian
# package made from them. Only the application is installed: the reference server, the tests and
# the benchmarks stay in the build tree.
include(GNUInstallDirs)

# The application library is private to the program: it lives in a directory of its own, found
# through the program's RUNPATH, relative so the tree works under any prefix (and in a package
# unpacked elsewhere).
set(VELMORA_PRIVATE_LIBDIR "lib/velmora")
file(RELATIVE_PATH _velmora_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${VELMORA_PRIVATE_LIBDIR}")
set_target_properties(velmora PROPERTIES INSTALL_RPATH "$ORIGIN/${_velmora_bin_to_lib}")

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT application)
install(TARGETS velmora_app LIBRARY DESTINATION ${VELMORA_PRIVATE_LIBDIR} NAMELINK_SKIP
        COMPONENT application)

install(FILES ${PROJECT_SOURCE_DIR}/dist/velmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT application)
configure_file(${PROJECT_SOURCE_DIR}/dist/app.velmora.Velmora.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/dist/app.velmora.Velmora.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dist/app.velmora.Velmora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT application)

# GNOME Shell's extension that names the focused application (the user turns it on in
# Extensions): in the system extensions folder, where GNOME Shell finds it for every user.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dist/gnome-shell/velmora-active-window@velmora.app
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions COMPONENT application)

install(FILES ${PROJECT_SOURCE_DIR}/assets/sources/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velmora.svg
        COMPONENT application)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${size}x${size}/apps/velmora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT application)
endforeach()

# The Debian package. Library dependencies come from dpkg-shlibdeps; what it cannot see is named:
# the platform plugins (xcb, wayland) and the SVG image format are loaded at run time, the fonts
# are read by name.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velmora")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <desktop@velmora.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Time tracker for the Velmora web service")
set(CPACK_PACKAGE_DESCRIPTION
    "Sign in through the browser, pick a project and run the timer; while it runs the displays are captured at the employer's interval and keyboard and mouse activity is counted.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "velmora")
set(CPACK_COMPONENTS_ALL application)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${VELMORA_BUILD_NUMBER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Relative to the staged tree dpkg-shlibdeps runs in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${VELMORA_PRIVATE_LIBDIR}")
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's platform plugins, the fonts, and
# PipeWire (opened for the first screen cast of a Wayland session).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, fonts-inter, fonts-jetbrains-mono, libpipewire-0.3-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring | kwalletmanager, xdg-utils")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The package is built as Debian builds its own (-O2 with debug information), and its programs
# lose the debug information when packaged but keep their symbol tables: an error report's stack
# trace takes the names of the library's internal functions from them. So a full strip is off,
# and the staged tree's ELF files are stripped of debug sections only.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_debug_info.cmake)
# Packaging installs what is built; it does not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
