# What `cmake --install` puts in place, and the Debian package CPack builds from it: the
# programs (the wizard, vortel-cli, and vortel-publish for those who host updates), the desktop
# launcher, the icon, the man pages (written from the programs' own --help, so they cannot
# drift) and the AppStream metainfo.
include(GNUInstallDirs)

install(TARGETS vortel vortel-cli vortel-publish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VORTEL_APP_ID example.corvane.Vortel)
set(desktop ${PROJECT_SOURCE_DIR}/resources/desktop)
install(FILES ${desktop}/${VORTEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${desktop}/${VORTEL_APP_ID}.metainfo.xml ${PROJECT_BINARY_DIR}/${VORTEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VORTEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${desktop}/icons/${size}x${size}/vortel.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${desktop}/vortel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${desktop}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vortel)
# The nginx site that serves a catalog of vortel-publish (see "Hosting updates" in the guide).
install(FILES ${PROJECT_SOURCE_DIR}/server/nginx/vortel.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/vortel/nginx)

# Debian's rules: man pages and the changelog are compressed, the same bytes on every build (-n).
find_program(VORTEL_GZIP gzip REQUIRED)
function(vortel_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${VORTEL_GZIP} -9n -c ${source} > ${output}
                     DEPENDS ${source}
                     VERBATIM)
endfunction()
vortel_gzip(${desktop}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_target(vortel_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vortel)

# A sanitizer build's programs are for the test suite, not for pages or packages.
find_program(VORTEL_HELP2MAN help2man)
if(VORTEL_HELP2MAN AND NOT VORTEL_SANITIZE)
  set(man_pages)
  # What --help cannot say: the environment variables and the files both programs use.
  set(man_sections ${PROJECT_SOURCE_DIR}/resources/man/environment.h2m)
  foreach(program vortel vortel-cli vortel-publish)
    if(program STREQUAL "vortel")
      set(name "update wizard for KESTRA navigation devices")
    elseif(program STREQUAL "vortel-publish")
      set(name "make a static update catalog for KESTRA navigation devices")
    else()
      set(name "update KESTRA navigation devices from a terminal or a script")
    endif()
    set(include_sections)
    if(NOT program STREQUAL "vortel-publish")
      set(include_sections --include ${man_sections})
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${VORTEL_HELP2MAN} --no-info --section 1 --name ${name} ${include_sections}
              --output ${page} $<TARGET_FILE:${program}>
      DEPENDS ${program} ${man_sections}
      COMMENT "Writing the man page of ${program} from its --help"
      VERBATIM)
    vortel_gzip(${page} ${page}.gz)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(vortel_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
elseif(NOT VORTEL_HELP2MAN)
  message(STATUS "help2man not found: the man pages are not written")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vortel)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_CONTACT "VORTEL developers <vortel@corvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "update wizard for KESTRA car navigation devices")
set(CPACK_PACKAGE_DESCRIPTION
    "VORTEL checks the update server, finds the navigation device among the\n\
drives, downloads and verifies the new program and map packages, backs the\n\
device up, installs and checks every file, and copies the user's own files\n\
back. vortel-cli runs the same update from a terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "udisks2, fonts-noto-cjk | fonts-wqy-microhei, notification-daemon")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
