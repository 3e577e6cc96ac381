# Installed layout (FHS) and the Debian package.
#   bin/norvane
#   share/norvane/{sounds,icons,images}        the resource folder the program finds from bin/
#   share/applications/com.halvex.norvane.desktop
#   share/icons/hicolor/<size>/apps/com.halvex.norvane.{png,svg}
#   share/metainfo/com.halvex.norvane.metainfo.xml
# `cpack` in the build folder makes norvane_<version>_<arch>.deb.
set(NORVANE_APP_ID "com.halvex.norvane")
set(_pkg "${CMAKE_SOURCE_DIR}/packaging")

install(TARGETS norvane RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${CMAKE_BINARY_DIR}/resources/" DESTINATION "${NORVANE_INSTALLED_DATA_SUBDIR}")

# The menu entry names the program by its installed path, known only at install time
# (cpack installs under its own prefix).
set(NORVANE_WM_CLASS "norvane")
set(NORVANE_EXEC "@NORVANE_EXEC@")   # kept for the install step
configure_file("${_pkg}/${NORVANE_APP_ID}.desktop.in" "${CMAKE_BINARY_DIR}/packaging/${NORVANE_APP_ID}.desktop.in" @ONLY)
install(CODE "
  set(NORVANE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/norvane\")
  configure_file(\"${CMAKE_BINARY_DIR}/packaging/${NORVANE_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/packaging/installed/${NORVANE_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/packaging/installed/${NORVANE_APP_ID}.desktop\")
")

foreach(size 16 32 48 64 128 256)
  install(FILES "${_pkg}/icons/${NORVANE_APP_ID}-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME "${NORVANE_APP_ID}.png")
endforeach()
install(FILES "${_pkg}/icons/${NORVANE_APP_ID}.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

configure_file("${_pkg}/${NORVANE_APP_ID}.metainfo.xml.in" "${CMAKE_BINARY_DIR}/packaging/${NORVANE_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/packaging/${NORVANE_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# --- Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${NORVANE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Halvex")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop notification app for Teams Calling")
set(CPACK_PACKAGE_DESCRIPTION "Norvane sits in the system tray, rings when a Teams call comes in through the\nHalvex calling service, shows the caller and lets the call be accepted in Teams\nor rejected.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvane maintainers <packages@norvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${NORVANE_PACKAGE_ARCH}")
# Library dependencies come from the program's own links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")   # <name>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
