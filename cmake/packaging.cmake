# The Debian package of fennrow (tools/package-deb): cpack packs what the
# "fennrow" install component holds, that is the command, its manual page
# and its bash completion, and nothing of the tests or the Windows build.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fennrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Fennrow")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "move duplicate mails of a Maildir store into its trash")
# The extended description; dpkg shows the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "fennrow finds the mails of a Maildir folder (and, on request, of every
folder below it) that are later copies of another mail of the same folder,
by subject, sender name and, as chosen, sent and received time, and moves
them into the store's trash. Every move is journalled and can be undone.
Both Maildir++ and nested maildir layouts are understood.")
set(CPACK_PACKAGE_CONTACT "Fennrow developers <fennrow@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (GMime, nettle, the C++ run time) as dpkg-shlibdeps
# finds them in the binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};fennrow;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# Installing copies what is built; it does not build everything first, so
# that packaging the command needs only the command and its manual page.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
