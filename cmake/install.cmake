# What `cmake --install` puts in a prefix, and the two .deb packages cpack makes
# of it: "prizedraw" (the client: program, assets, desktop entry, AppStream
# metadata, icons, manual) and "prizedraw-server" (the back end and the load
# driver, with a systemd unit).
#
# Installed programs find what they need from their own folder: the assets in
# ../share/prizedraw, the client's private library in ../lib/<arch>/prizedraw
# (a RUNPATH relative to $ORIGIN, never into the build tree).

set(PRIZEDRAW_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/prizedraw")
file(RELATIVE_PATH private_lib_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${PRIZEDRAW_PRIVATE_LIBDIR}")
set(PRIZEDRAW_INSTALL_RPATH "$ORIGIN/${private_lib_from_bin}")
set(PRIZEDRAW_APP_ID "example.prizedraw.PrizeDraw")
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

# Manual pages, compressed as Debian installs them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages "")
foreach(page prizedraw.6 prizedraw-devserver.8 prizedraw-load.1)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${packaging}/man/${page} > ${out}
    DEPENDS ${packaging}/man/${page} VERBATIM)
  list(APPEND man_pages ${out})
  set(man_section_${page} ${section})
endforeach()
add_custom_target(prizedraw_man_pages ALL DEPENDS ${man_pages})

# The client.
if(TARGET prizedraw)
  install(TARGETS prizedraw RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  set_target_properties(prizedraw PROPERTIES INSTALL_RPATH "${PRIZEDRAW_INSTALL_RPATH}")
  get_target_property(client_type prizedraw_client TYPE)
  if(client_type STREQUAL "SHARED_LIBRARY")
    install(TARGETS prizedraw_client LIBRARY DESTINATION ${PRIZEDRAW_PRIVATE_LIBDIR} COMPONENT client
            NAMELINK_SKIP)
  endif()
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/prizedraw
          COMPONENT client)
  install(FILES ${packaging}/${PRIZEDRAW_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
  install(FILES ${packaging}/${PRIZEDRAW_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${packaging}/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${PRIZEDRAW_APP_ID}.png COMPONENT client)
  endforeach()
  install(FILES ${packaging}/icons/scalable.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${PRIZEDRAW_APP_ID}.svg COMPONENT client)
  install(FILES ${CMAKE_BINARY_DIR}/man/prizedraw.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
          COMPONENT client)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/prizedraw
          RENAME copyright COMPONENT client)
endif()

# The back end and the load driver.
if(TARGET prizedraw_devserver_main)
  install(TARGETS prizedraw_devserver_main RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT server)
  install(FILES ${packaging}/prizedraw-devserver.service
          DESTINATION lib/systemd/system COMPONENT server)
  # The settings' starting point; the package's postinst puts a copy in
  # /etc/prizedraw/ when none is there (and never touches one that is).
  install(FILES ${packaging}/devserver.toml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/prizedraw-server COMPONENT server)
  install(FILES ${CMAKE_BINARY_DIR}/man/prizedraw-devserver.8.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/prizedraw-server
          RENAME copyright COMPONENT server)
endif()
if(TARGET prizedraw_load_program)
  install(TARGETS prizedraw_load_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${CMAKE_BINARY_DIR}/man/prizedraw-load.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT server)
  get_target_property(client_type prizedraw_client TYPE)
  if(client_type STREQUAL "SHARED_LIBRARY")
    # The load driver speaks as the client does, through the client's library:
    # the server package carries its own copy, in a folder of its own, so that
    # the two packages share no file.
    set(server_private_libdir "${CMAKE_INSTALL_LIBDIR}/prizedraw-server")
    file(RELATIVE_PATH server_lib_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${server_private_libdir}")
    set_target_properties(prizedraw_load_program PROPERTIES INSTALL_RPATH "$ORIGIN/${server_lib_from_bin}")
    install(FILES $<TARGET_FILE:prizedraw_client> DESTINATION ${server_private_libdir} COMPONENT server)
  endif()
endif()

# cpack -G DEB: one package per component.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "prizedraw")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The prizedraw developers")
set(CPACK_PACKAGE_CONTACT "The prizedraw developers <developers@prizedraw.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private library is found through the programs' RUNPATH; dpkg-shlibdeps is
# told where it lies so that it asks no package for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/src" "${CMAKE_BINARY_DIR}/src/platform")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://prizedraw.example")
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME "prizedraw")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "fonts-dejavu-core, fontconfig")
# The first line is the package's synopsis.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "free prize draw client
Players sign in, earn tickets from adverts, daily puzzles and referrals,
follow the prize pool and the countdown to the 12:00 UTC draw, chat with
moderation and check each past draw.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME "prizedraw-server")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "free prize draw back end (web service and game server)
The web service over HTTPS and the game server over TCP, on SQLite or
PostgreSQL with Redis between processes, as a systemd service; and
prizedraw-load, the chat load driver.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${packaging}/deb/postinst;${packaging}/deb/prerm;${packaging}/deb/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
cpack_add_component(client DISPLAY_NAME "prizedraw client")
cpack_add_component(server DISPLAY_NAME "prizedraw back end")

# The packages' test: made from this tree, unpacked into a throw-away root and
# run from there (the release tree only: a sanitizer's programs are not shipped).
if(PRIZEDRAW_BUILD_TESTS AND NOT PRIZEDRAW_SANITIZE AND TARGET prizedraw
   AND TARGET prizedraw_devserver_main AND TARGET prizedraw_load_program)
  add_test(NAME package
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/package-test)
  set_tests_properties(package PROPERTIES LABELS "package;net" TIMEOUT 300)
endif()

# The cluster of scripts/cluster.sh on this tree's back end (the release tree
# only, as the packages: five sanitized processes would cost more than they
# find beyond what the socket tests under the sanitizers already do).
if(PRIZEDRAW_BUILD_TESTS AND NOT PRIZEDRAW_SANITIZE AND TARGET prizedraw_devserver_main
   AND TARGET prizedraw_test_support)
  add_executable(test_cluster ${CMAKE_SOURCE_DIR}/tests/cluster/cluster_test.cpp)
  target_link_libraries(test_cluster PRIVATE prizedraw_test_support GTest::gtest_main)
  target_compile_definitions(test_cluster PRIVATE PRIZEDRAW_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(test_cluster prizedraw_devserver_main)
  gtest_discover_tests(test_cluster DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "cluster;net" TIMEOUT 300)
endif()
