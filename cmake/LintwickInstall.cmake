# What `cmake --install` puts on the machine, and so what the Debian package
# (cmake/LintwickPackage.cmake) holds: both programs and, on Linux, the
# desktop entry with its icons, the AppStream metainfo, the man pages and the
# package's copyright file and changelog.

include (GNUInstallDirs)

# Directories made by the install are 0755 whatever the builder's umask.
set (CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install (TARGETS Lintwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)

if (UNIX AND NOT APPLE)
    string (TOLOWER "${PROJECT_NAME}" LINTWICK_PACKAGE_NAME)
    set (LINTWICK_PACKAGE_RELEASE 1)
    set (LINTWICK_MAINTAINER "Lintwick developers <maintainers@lintwick.org>")
    set (LINTWICK_HOMEPAGE "https://lintwick.org/")

    # Dates in the generated files are those of the commit being built (or
    # SOURCE_DATE_EPOCH where the caller sets it), so that building one commit
    # twice gives the same files.
    set (LINTWICK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")

    if (NOT LINTWICK_SOURCE_DATE_EPOCH)
        execute_process (COMMAND git log -1 --format=%ct
                         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                         OUTPUT_VARIABLE LINTWICK_SOURCE_DATE_EPOCH
                         OUTPUT_STRIP_TRAILING_WHITESPACE
                         RESULT_VARIABLE gitResult
                         ERROR_QUIET)

        if (NOT gitResult EQUAL 0)
            string (TIMESTAMP LINTWICK_SOURCE_DATE_EPOCH "%s" UTC)
        endif()
    endif()

    # string (TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
    set (callersEpoch "$ENV{SOURCE_DATE_EPOCH}")
    set (ENV{SOURCE_DATE_EPOCH} ${LINTWICK_SOURCE_DATE_EPOCH})
    string (TIMESTAMP LINTWICK_RELEASE_DATE "%Y-%m-%d" UTC)
    string (TIMESTAMP LINTWICK_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set (ENV{SOURCE_DATE_EPOCH} "${callersEpoch}")

    set (linuxSources ${CMAKE_SOURCE_DIR}/resources/linux)
    set (linuxFiles ${CMAKE_BINARY_DIR}/linux)

    configure_file (${linuxSources}/org.lintwick.Lintwick.metainfo.xml.in
                    ${linuxFiles}/org.lintwick.Lintwick.metainfo.xml @ONLY)
    configure_file (${linuxSources}/Lintwick.1.in ${linuxFiles}/Lintwick.1 @ONLY)
    configure_file (${linuxSources}/debian/changelog.in ${linuxFiles}/changelog.Debian @ONLY)

    # Debian wants man pages and changelogs compressed, without a time stamp.
    find_program (LINTWICK_GZIP gzip REQUIRED)
    set (compressedFiles)

    foreach (name Lintwick.1 changelog.Debian)
        add_custom_command (OUTPUT ${linuxFiles}/${name}.gz
                            COMMAND ${LINTWICK_GZIP} -9nc ${linuxFiles}/${name} > ${linuxFiles}/${name}.gz
                            DEPENDS ${linuxFiles}/${name})
        list (APPEND compressedFiles ${linuxFiles}/${name}.gz)
    endforeach()

    # lintwick-cli's man page is made from its --help, so the two never drift.
    find_program (LINTWICK_HELP2MAN help2man)

    if (LINTWICK_HELP2MAN)
        add_custom_command (OUTPUT ${linuxFiles}/lintwick-cli.1.gz
                            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LINTWICK_SOURCE_DATE_EPOCH}
                                    ${LINTWICK_HELP2MAN} --no-info
                                    --name "list and erase the Exif descriptions of image files"
                                    --version-string ${PROJECT_VERSION}
                                    --include ${linuxSources}/lintwick-cli.h2m
                                    --output ${linuxFiles}/lintwick-cli.1
                                    $<TARGET_FILE:lintwick-cli>
                            COMMAND ${LINTWICK_GZIP} -9nf ${linuxFiles}/lintwick-cli.1
                            DEPENDS lintwick-cli ${linuxSources}/lintwick-cli.h2m
                            VERBATIM)
        list (APPEND compressedFiles ${linuxFiles}/lintwick-cli.1.gz)
    else()
        message (STATUS "help2man was not found: lintwick-cli's man page is not built (scripts/setup.sh installs it)")
    endif()

    add_custom_target (lintwick_linux_files ALL DEPENDS ${compressedFiles})

    install (FILES ${linuxSources}/lintwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install (DIRECTORY ${linuxSources}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
    install (FILES ${CMAKE_SOURCE_DIR}/resources/icon.svg
             DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME lintwick.svg)
    install (FILES ${linuxFiles}/org.lintwick.Lintwick.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install (FILES ${linuxFiles}/Lintwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    if (LINTWICK_HELP2MAN)
        install (FILES ${linuxFiles}/lintwick-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()

    set (docDir ${CMAKE_INSTALL_DATADIR}/doc/${LINTWICK_PACKAGE_NAME})
    install (FILES ${linuxSources}/debian/copyright DESTINATION ${docDir})
    install (FILES ${linuxFiles}/changelog.Debian.gz DESTINATION ${docDir})
endif()
