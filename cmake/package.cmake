# The Debian package (cpack -G DEB, `make package`): the installed files below
# /usr, the programs stripped, Depends worked out by dpkg-shlibdeps from the
# shared libraries the programs link (zlib, bzip2, xz, zstd, the web server
# library of moxbook-info's explorer, the C and C++ run-times). cmake/deb_files.cmake then gzips the man pages and adds the
# copyright file, as Debian wants.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moxbook)
set(CPACK_PACKAGE_VENDOR "the MoxBook developers")
set(CPACK_PACKAGE_CONTACT "the MoxBook developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "builds and extends opening-book files for Ostrel Chess")
set(CPACK_PACKAGE_DESCRIPTION
    "moxbook opens or creates a book file, reads every game of every PGN file
given (plain, or compressed with gzip, bzip2, xz or zstd, also from standard
input), checks each move against the rules of chess and merges each game's
tree of moves into the book up to a depth. moxbook-info looks into a book:
its figures, the moves after a line or in a position, the whole tree, a
check of its structure, as text or JSON, or in a web browser through a small
local server. moxbook-polyglot exports a book to the polyglot .bin
format that chess GUIs and engines read, and imports one into a book.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb_files.cmake")
set(CPACK_MOXBOOK_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_MOXBOOK_MANDIR "${CMAKE_INSTALL_MANDIR}")
include(CPack)
