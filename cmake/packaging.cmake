# Installation and the Debian package.
#
#   cmake --install build [--prefix /usr]      lays out an installation
#   (cd build && cpack -G DEB)                 builds xfr760_<version>_<arch>.deb
#
# The layout follows GNUInstallDirs, as Debian expects it:
#   bin/                                   xfr760, xfr760-admin, xbutil
#   share/xfr760/sample/                   catalogue, message and SQL sources of
#                                          the sample installation
#   share/man/man1/                        the three manual pages (gzip)
#   share/bash-completion/completions/     completion of the three commands
#   share/doc/xfr760/                      README and the pages of docs/
# The test build xfr760-killable and the test and benchmark programs are not
# installed.

install(TARGETS xfr760 xfr760-admin xbutil RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xfr760/sample)

# Manual pages: written by hand in docs/man, compressed as Debian ships them.
set(XFR760_MAN_PAGES xfr760 xfr760-admin xbutil)
set(XFR760_MAN_OUTPUTS)
foreach(page ${XFR760_MAN_PAGES})
  set(src ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${src} > ${out}
    DEPENDS ${src}
    COMMENT "Compressing the manual page ${page}.1"
    VERBATIM)
  list(APPEND XFR760_MAN_OUTPUTS ${out})
endforeach()
add_custom_target(xfr760-man ALL DEPENDS ${XFR760_MAN_OUTPUTS})
install(FILES ${XFR760_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One completion script serves the three commands; bash-completion loads it
# by the command's name.
foreach(cmd xfr760 xfr760-admin xbutil)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/bash_completion/xfr760
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${cmd})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PATTERN man EXCLUDE)

# "cmake --install" and cpack take what has been built: build first
# (cmake --build build). Without this the package would build every test and
# benchmark on the way.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xfr760)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "xfr760 maintainers <xfr760@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch transfer of exported tax figures into the 2020 corporate income-tax returns")
set(CPACK_PACKAGE_DESCRIPTION
    "xfr760 reads the fixed-length export files of the accounting and payroll
programs, writes their figures into the archives of the return program
section by section and leaves a control report. xfr760-admin lays out,
checks and looks after an installation; xbutil maintains record-manager files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The shared libraries' packages, as dpkg-shlibdeps finds them (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when they are needed rather than linked (the PDF writer and the look
# for a default printer), so dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcairo2, libcups2")
# The ODBC drivers of the SQL dialects other than the embedded catalogue.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, odbc-mariadb, tdsodbc, cups-client")
set(CPACK_STRIP_FILES OFF)
include(CPack)
