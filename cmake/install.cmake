# What a distribution package holds: the program, its page (copied into the user's data folder on
# first start and kept current there), the menu entry, icons and AppStream metadata.
include(GNUInstallDirs)

install(TARGETS quorvel-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ui/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvel-launcher/ui
        PATTERN "*.md" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.quorvel.Launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.quorvel.Launcher.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/quorvel-launcher-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quorvel-launcher.png)
endforeach()

set(CPACK_PACKAGE_NAME quorvel-launcher)
set(CPACK_PACKAGE_VENDOR "QUORVEL")
set(CPACK_PACKAGE_CONTACT "QUORVEL <support@quorvel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Launcher for the QUORVEL game server")
set(CPACK_PACKAGE_DESCRIPTION
    "Installs and updates the game client, HermesProxy and the server's addons, starts the game\n"
    "through HermesProxy, records replays and uploads them to Google Drive.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.com")
# The linked libraries' packages come from dpkg-shlibdeps, so the names are Debian's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, not linked: recording needs FFmpeg, the Windows game programs need Wine, the
# folder picker and opening files go through the desktop's own tools.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libavcodec59, libavformat59, libavutil57, libswscale6, libswresample4, wine, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_STRIP_FILES ON)
include(CPack)
