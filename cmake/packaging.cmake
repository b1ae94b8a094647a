# The Debian package: `cpack -G DEB` in a build directory, after a build.
#
# Configure the build with -DCMAKE_INSTALL_PREFIX=/usr for a package: the
# gateway's default paths (quorimal, its config file) are fixed at build
# time from the install prefix, and the package installs under that prefix.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorimal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quorimal")
set(CPACK_PACKAGE_CONTACT "quorimal maintainers <quorimal@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mailing-list command processor with a mail-server gateway")
set(CPACK_PACKAGE_DESCRIPTION "quorimal answers subscription requests mailed to a list address: SUBSCRIBE,
UNSUBSCRIBE, QUERY, INDEX, FAQ, HELP and more, on lists kept as plain text
files. quorimal-gateway connects it to a mail server such as Postfix through
an alias, and mails each reply back.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packaging for prefix ${CMAKE_INSTALL_PREFIX}; a Debian package normally uses "
                 "-DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The gateway hands replies to the system's sendmail.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-mta | mail-transport-agent")

# Library dependencies: computed from the binaries where dpkg-shlibdeps is
# available (Debian's dpkg-dev), else named by hand.
find_program(QUORIMAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORIMAL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libglib2.0-0, libgmime-3.0-0")
endif()

include(CPack)
