# Debian packages by CPack: quindle (the client) and quindle-service, one per install component.
# Library dependencies come from dpkg-shlibdeps; what the programs load as plugins at run time
# (platform, media and position back-ends) is named by hand. scripts/package configures the
# paths a package wants (/usr, /etc) and runs this.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quindle)
set(CPACK_PACKAGE_VENDOR "The Quindle developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUINDLE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client service)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUINDLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quindle)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
  "qt6-qpa-plugins, libqt6positioning6-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "gstreamer1.0-pulseaudio")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "quindle-service")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
  "push-to-talk messages to the people around you
Hold the talk button and speak; when you let go, or after ten seconds, the
message goes to everyone on your channel within your range, who hear it at
once. Quindle also shares photos, shows messages and advert pages pushed by
the server, and has a channel for your social-network friends.")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quindle-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
# The social network keeps its accounts in SQLite through a driver loaded at run time.
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_LIST_DIR}/debian/conffiles;${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_COMPONENT_SERVICE_DESCRIPTION
  "chat server and web service for Quindle clients
Assigns user ids, passes voice messages and photos on to the clients on the
sender's channel within his range, and serves the advert and download pages.
Runs under systemd as a user of its own, configured in
/etc/quindle/service.conf, with a health check and figures for monitoring.")

include(CPack)
