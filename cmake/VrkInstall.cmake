# The install as a Linux program: the executable in bin, what it ships in share/vorkal, the
# desktop entry, icons, AppStream data and manual page; and the Debian package made of it.
# The portable program folder build/Vorkal/ is laid out by scripts/build instead.

set(VRK_APP_ID org.example.vorkal)
set(VRK_DATADIR ${CMAKE_INSTALL_DATADIR}/vorkal)

install(DIRECTORY data/ DESTINATION ${VRK_DATADIR})

if(VRK_BUILD_GUI)
  # Lower case as commands are; the build keeps its program folder's Vorkal for scripts/run.
  install(PROGRAMS $<TARGET_FILE:Vorkal> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vorkal)
  # Only targets are stripped by an install with --strip, and this is a renamed copy.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorkal\")
    endif()")

  install(FILES resources/${VRK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # `vorkal fetch` every 15 minutes, as systemd user units the player enables. They go below
  # lib/ whatever the library folder, where systemd looks for units of packages; the service
  # names the program where this install puts it, which a package knows only when it installs.
  install(FILES resources/systemd/vorkal-fetch.timer DESTINATION lib/systemd/user)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/resources/systemd/vorkal-fetch.service.in\" unit)
    string(REPLACE \"@VORKAL@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorkal\"
           unit \"\${unit}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/doc/systemd/vorkal-fetch.service\" \"\${unit}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"${CMAKE_BINARY_DIR}/doc/systemd/vorkal-fetch.service\")")
  # Where bash-completion loads a command's completion from when it is first completed.
  install(FILES resources/completion/vorkal
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  # The AppStream data and the copyright file name a home page only when the build has one.
  set(doc ${CMAKE_BINARY_DIR}/doc)
  set(metainfo_source ${PROJECT_SOURCE_DIR}/resources/${VRK_APP_ID}.metainfo.xml)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${metainfo_source}
                                                                 resources/debian/copyright)
  file(READ ${metainfo_source} metainfo)
  file(READ resources/debian/copyright copyright)
  if(VRK_HOME_PAGE)
    string(REPLACE "</launchable>\n"
                   "</launchable>\n  <url type=\"homepage\">${VRK_HOME_PAGE}</url>\n" metainfo
                   "${metainfo}")
    # Below the first line, the program's name.
    string(FIND "${copyright}" "\n" end)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${copyright}" 0 ${end} head)
    string(SUBSTRING "${copyright}" ${end} -1 tail)
    set(copyright "${head}Home page: ${VRK_HOME_PAGE}\n${tail}")
  endif()
  set(VRK_METAINFO ${doc}/${VRK_APP_ID}.metainfo.xml)
  foreach(pair "${VRK_METAINFO};metainfo" "${doc}/copyright;copyright")
    list(GET pair 0 out)
    list(GET pair 1 var)
    # Written only when changed, so that a configure run rebuilds nothing.
    set(old "")
    if(EXISTS ${out})
      file(READ ${out} old)
    endif()
    if(NOT old STREQUAL "${${var}}")
      file(WRITE ${out} "${${var}}")
    endif()
  endforeach()
  install(FILES ${VRK_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 32 48 64 128 256)
    install(FILES resources/icons/vorkal_${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vorkal.png)
  endforeach()
  install(FILES resources/icons/vorkal.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # Debian wants manual pages and changelogs compressed, without a time stamp inside.
  find_program(VRK_GZIP gzip REQUIRED)
  configure_file(resources/vorkal.1.in ${doc}/vorkal.1 @ONLY)
  add_custom_command(OUTPUT ${doc}/vorkal.1.gz ${doc}/changelog.gz
                     COMMAND ${VRK_GZIP} -9nf -k ${doc}/vorkal.1
                     COMMAND ${VRK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/resources/debian/changelog
                             > ${doc}/changelog.gz
                     DEPENDS ${doc}/vorkal.1 resources/debian/changelog VERBATIM)
  add_custom_target(vrk_doc ALL DEPENDS ${doc}/vorkal.1.gz ${doc}/changelog.gz)
  install(FILES ${doc}/vorkal.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc}/changelog.gz ${doc}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vorkal)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorkal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "post EVE Online kill mails to killboards")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vorkal takes a kill mail copied out of the game EVE Online, tells whether it
is a kill or a loss for the player's corporation, alliance or faction, and
posts it to every checked killboard at once. Each kind of killboard is
described by a template file; each board's answer is recognised and shown.
Every posted mail is kept in a history, from which it can be posted again to
the boards that still lack it, and a batch of mail files can be posted in one
go.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vorkal developers <developers@vorkal.example.org>")
# "games" would want the program in /usr/games; it is a network client for players.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(VRK_HOME_PAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VRK_HOME_PAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded when the first post begins, so the linker's list does not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# Qt loads these as plugins, which no library dependency shows: the Wayland platform (the
# X11 one comes with Qt's GUI library) and the opener of addresses and help pages; and Qt's
# own texts (message box buttons, file dialogs) in the player's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, xdg-utils, qt6-translations-l10n")
include(CPack)
