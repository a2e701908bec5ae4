# What `cmake --install` lays down and how `cpack -G DEB` packs it: the programs in bin/, the
# data folder (map texts, rendered pictures, shared pictures) in share/brallo/, where the
# programs' bundledDataFolder() finds it, and the brallo-play launcher that runs the client
# with that folder as its working directory.
include_guard(GLOBAL)

# Installing (and so packing) takes what the build made and builds nothing: the package test
# packs a build that ctest runs in, and a player installs after building.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

foreach(program brallo brallo-relay brallo-bot brallo-mapgen brallo-view brallo-find)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/tools/brallo-play
                 ${CMAKE_CURRENT_SOURCE_DIR}/deploy/agones/brallo-relay-agones
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${BRALLO_DATA_DIR}/ DESTINATION ${BRALLO_INSTALL_DATADIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/deploy/brallo-relay.service
        DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/deploy.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brallo)
# The README's links point into docs/: install them beside it so they resolve in an installation.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brallo/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_PACKAGE_NAME brallo)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Brallo developers <brallo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small side-view multiplayer platform shooter in lockstep")
set(CPACK_PACKAGE_DESCRIPTION "Brallo: the game client, the relay server, the headless bot and the map tool, with the maps.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# dpkg-shlibdeps reads the libraries the programs link (SDL2, SDL2_net, liburing, libcrypto,
# zlib, libstdc++) and names their Debian packages with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
