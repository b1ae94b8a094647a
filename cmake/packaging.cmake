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
files. quorimal-gateway connects it to a mail server such as Postfix or Exim
through an alias, and mails each reply back. quorimal-admin, the operator's
command, lists, adds, removes and imports members, opens lists, and checks a
list directory and the gateway's settings.

The package sets up no list: the operator chooses the list directory, the
alias and the mail server's settings. The steps are in
/usr/share/doc/quorimal/README.md.gz: the sections Serve a list with Postfix,
Serve a list with Exim, and Deliver posts to the members.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Packaging for prefix ${CMAKE_INSTALL_PREFIX}; a Debian package normally uses "
                 "-DCMAKE_INSTALL_PREFIX=/usr")
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The gateway hands replies to the system's sendmail.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-mta | mail-transport-agent")

# Library dependencies: computed from the binaries where dpkg-shlibdeps is
# available (Debian's dpkg-dev), else named by hand.
find_program(QUORIMAL_DPKG_SHLIBDEPS dpkg-shlibdeps)
# The gateway loads libxml2 only for a mail that comes as HTML alone
# (dlopen), where dpkg-shlibdeps cannot see it: it is named by hand.
if(QUORIMAL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxml2")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libglib2.0-0, libgmime-3.0-0, libidn2-0, libxml2")
endif()

# Debian's documentation: the README (whose sections say how to serve a
# list), the copyright in machine-readable form, and the changelog.
set(QUORIMAL_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${QUORIMAL_DEBIAN_DIR}/copyright
              ${QUORIMAL_DEBIAN_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(STRINGS ${QUORIMAL_DEBIAN_DIR}/changelog QUORIMAL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QUORIMAL_CHANGELOG_TOP MATCHES "^quorimal \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog does not begin with version ${PROJECT_VERSION}: "
                  "add an entry for it")
endif()

# Man pages and the larger documents go compressed, as Debian keeps them
# (-n: no name or time stamp inside, so the same sources give the same
# package). This runs after every other install rule, the gateway's
# included, whether into a package's staging tree or into the system.
install(CODE "set(QUORIMAL_GZIP_FILES
  \"${CMAKE_INSTALL_MANDIR}/man1/quorimal.1\"
  \"${CMAKE_INSTALL_MANDIR}/man8/quorimal-gateway.8\"
  \"${CMAKE_INSTALL_MANDIR}/man8/quorimal-admin.8\"
  \"${CMAKE_INSTALL_DOCDIR}/README.md\"
  \"${CMAKE_INSTALL_DOCDIR}/changelog\")")
install(CODE [[
  foreach(file IN LISTS QUORIMAL_GZIP_FILES)
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}")
    if(EXISTS "${path}")
      message(STATUS "Compressing: ${path}")
      execute_process(COMMAND gzip -9nf "${path}" COMMAND_ERROR_IS_FATAL ANY)
      # install_manifest.txt names what is really there, for uninstalling.
      list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES "${path}")
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${path}.gz")
    endif()
  endforeach()
]])

include(CPack)
