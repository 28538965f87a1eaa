# Where the programs and their files go on a Debian 12 machine, and the .deb that CPack makes of
# them (scripts/package.sh). The package installs, it never configures: no password file, no
# enabled timer, no folder for backups, no postinst.

set(QUORVEX_MAINTAINER "Quorvex developers <quorvex@quorvex.invalid>"
    CACHE STRING "The package's Maintainer field")

# Directories made by the install get 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(quorvex_doc_dir share/doc/quorvex)
# Debian 12's systemd looks for packaged units here (systemd.pc's systemdsystemunitdir).
set(quorvex_unit_dir /lib/systemd/system)
set(quorvex_generated ${PROJECT_BINARY_DIR}/packaging)

# The packaged changelog's newest entry must be this version: a new version needs its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quorvex \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${changelog_head}': add an entry for "
                        "version ${PROJECT_VERSION} at its top")
endif()

# Manual pages and the changelog go into the package compressed as Debian wants them: gzip at
# its best compression, without a name or time stamp, so that a rebuild gives the same bytes.
set(compressed)
foreach(page quorvex-svc quorvex-backup)
    configure_file(${PROJECT_SOURCE_DIR}/doc/${page}.1.in ${quorvex_generated}/${page}.1 @ONLY)
    list(APPEND compressed ${quorvex_generated}/${page}.1)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${quorvex_generated}/changelog COPYONLY)
list(APPEND compressed ${quorvex_generated}/changelog)
set(compressed_outputs)
foreach(file ${compressed})
    add_custom_command(OUTPUT ${file}.gz
        COMMAND gzip -9 -n -k -f ${file}
        DEPENDS ${file}
        VERBATIM)
    list(APPEND compressed_outputs ${file}.gz)
endforeach()
add_custom_target(quorvex_package_docs ALL DEPENDS ${compressed_outputs})

install(TARGETS quorvex-svc RUNTIME DESTINATION bin)
if(TARGET quorvex-backup)
    install(TARGETS quorvex-backup RUNTIME DESTINATION bin)
    install(FILES ${quorvex_generated}/quorvex-backup.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${quorvex_generated}/quorvex-svc.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/schedule/quorvex-backup.service
              ${PROJECT_SOURCE_DIR}/scripts/schedule/quorvex-backup.timer
        DESTINATION ${quorvex_unit_dir})
install(FILES ${PROJECT_SOURCE_DIR}/scripts/schedule/quorvex-backup.default
        DESTINATION /etc/default RENAME quorvex-backup)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/schedule/quorvex-backup.cron
        DESTINATION ${quorvex_doc_dir}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${quorvex_generated}/changelog.gz
        DESTINATION ${quorvex_doc_dir})

# The settings of the nightly job are the administrator's: an upgrade keeps their edits.
file(WRITE ${quorvex_generated}/conffiles "/etc/default/quorvex-backup\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firebird backup, restore and repair utility for Quorvex")
# Lines of at most 79 characters, as Debian's description fields want them.
set(CPACK_PACKAGE_DESCRIPTION
    "Backs up the Firebird 3 database of the Quorvex business-management
product, restores a backup into a new or replaced database, validates it
and sweeps it, through the server's service manager. A backup can be proven
by a trial restore that compares every table's record count with the
backup's own, and old backups of a dated series can be rotated.
.
This package holds the command-line program quorvex-svc, the window
program quorvex-backup, and a nightly verified backup as a systemd service
and timer (not enabled).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The client library is loaded at run time and the Qt platform plugins are loaded by Qt, so
# dpkg-shlibdeps sees neither; it finds the rest.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libfbclient2, libzstd1, qt6-qpa-plugins")
# The terminal-window fallback runs the server's gbak and gfix in a terminal; the standard
# dialogs speak Portuguese with Qt's translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "firebird3.0-utils, xterm | x-terminal-emulator, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-server")
# No script enables or starts anything; removing stops the timer a person may have enabled.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quorvex_generated}/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/prerm ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
