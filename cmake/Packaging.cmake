# Installing like a game: the program in games/, a desktop entry with icons drawn from the duck
# sprite, the man page, AppStream metainfo and the docs; the board server apart, with its man
# page and unit. `cpack -G DEB` turns each into a .deb of its own: marbloon for players, with
# nothing of the server's, and marbloon-board for those who run a board.
include(GNUInstallDirs)

set(MARBLOON_HOMEPAGE "https://marbloon.example" CACHE STRING
    "The project's home page, named in the package and its metainfo")
set(MARBLOON_SCREENSHOT_URL "${MARBLOON_HOMEPAGE}/title.png" CACHE STRING
    "The title screen (docs/title.png) as published, for software centres")
set(MARBLOON_APPSTREAM_ID "example.marbloon.Marbloon" CACHE STRING
    "AppStream component id: the home page's domain reversed, then the name")
set(MARBLOON_RELEASE_DATE "2026-12-23")
set(MARBLOON_GAMES_DIR "games" CACHE STRING "Where the program goes, under the prefix")
set(MARBLOON_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/${MARBLOON_GAMES_DIR}/marbloon")
set(MARBLOON_ICON_SIZES 16 32 48 64 128 256)

# The icons come from the sprite code itself, so they always show the duck the game draws.
add_executable(icongen tools/icongen.cpp)
target_link_libraries(icongen PRIVATE marbloon_gfx PNG::PNG)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICON_FILES)
foreach(size ${MARBLOON_ICON_SIZES})
  list(APPEND ICON_FILES ${ICON_DIR}/${size}/marbloon.png)
endforeach()
add_custom_command(
  OUTPUT ${ICON_FILES}
  COMMAND icongen ${ICON_DIR} ${MARBLOON_ICON_SIZES}
  DEPENDS icongen
  COMMENT "Drawing the icons from the duck sprite")

# -n keeps the time stamp out, so the same page packs to the same bytes.
set(MAN_PAGE ${CMAKE_BINARY_DIR}/marbloon.6.gz)
add_custom_command(
  OUTPUT ${MAN_PAGE}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/marbloon.6 > ${MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/marbloon.6
  COMMENT "Compressing the man page")

set(CHANGELOG ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${CHANGELOG}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/data/changelog.Debian > ${CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog.Debian
  COMMENT "Compressing the Debian changelog")

set(INSTALL_DATA ${ICON_FILES} ${MAN_PAGE} ${CHANGELOG})
if(TARGET marbloon-board)
  set(BOARD_MAN_PAGE ${CMAKE_BINARY_DIR}/marbloon-board.1.gz)
  add_custom_command(
    OUTPUT ${BOARD_MAN_PAGE}
    COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/marbloon-board.1 > ${BOARD_MAN_PAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/marbloon-board.1
    COMMENT "Compressing the board server's man page")
  list(APPEND INSTALL_DATA ${BOARD_MAN_PAGE})
endif()
add_custom_target(install_data ALL DEPENDS ${INSTALL_DATA})

configure_file(data/marbloon.desktop.in ${CMAKE_BINARY_DIR}/marbloon.desktop @ONLY)
configure_file(data/marbloon.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${MARBLOON_APPSTREAM_ID}.metainfo.xml @ONLY)

install(TARGETS marbloon RUNTIME DESTINATION ${MARBLOON_GAMES_DIR} COMPONENT game)
install(FILES ${CMAKE_BINARY_DIR}/marbloon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT game)
foreach(size ${MARBLOON_ICON_SIZES})
  install(FILES ${ICON_DIR}/${size}/marbloon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT game)
endforeach()
install(FILES ${MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
# The board server: a program of its own beside the game, with a unit its operator enables.
if(TARGET marbloon-board)
  install(TARGETS marbloon-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board)
  install(FILES ${BOARD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT board)
  # The unit names the program where this install puts it: made at install time, since
  # `cmake --install --prefix` and cpack choose the prefix only then. It goes where Debian 12
  # keeps the units its packages bring.
  install(CODE "
    set(MARBLOON_BOARD_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${MARBLOON_BOARD_BINDIR}\")
      set(MARBLOON_BOARD_BINDIR \"\${CMAKE_INSTALL_PREFIX}/\${MARBLOON_BOARD_BINDIR}\")
    endif()
    configure_file(\"${CMAKE_SOURCE_DIR}/data/marbloon-board.service.in\"
                   \"${CMAKE_BINARY_DIR}/unit/marbloon-board.service\" @ONLY)
    file(INSTALL DESTINATION /lib/systemd/system TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/unit/marbloon-board.service\")" COMPONENT board)
  install(FILES data/copyright ${CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/marbloon-board
          COMPONENT board)
endif()
install(FILES ${CMAKE_BINARY_DIR}/${MARBLOON_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
set(DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/marbloon)
install(FILES README.md docs/QUIRKS.md data/copyright DESTINATION ${DOC_DIR} COMPONENT game)
install(FILES ${CHANGELOG} DESTINATION ${DOC_DIR} COMPONENT game)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marbloon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Marbloon Project")
set(CPACK_PACKAGE_CONTACT "The Marbloon Project <maintainers@users.noreply.c-seed-f4511542.example>")
# Each package's summary is the first line of its own description: CPack would put one summary
# before both.
string(CONCAT CPACK_DEBIAN_GAME_DESCRIPTION
       "shooting gallery from the DOS days: five ducks, one gun\n"
       "Five ducks fly from right to left across a 640 x 350, 16-colour EGA\n"
       "screen, and you move a gun along the bottom and shoot them down, with\n"
       "the numeric keypad or the mouse. The timed game gives 40 seconds to\n"
       "clear four rounds; the shot game, 30 shots to clear as many rounds as\n"
       "you can. The best score of each is kept with its holder's name.\n"
       "\n"
       "This is Marbloon V2.0, a small DOS game, ported faithfully to C++20\n"
       "and SDL2.")
# The project's own code is under the MIT licence; the package's copyright file (data/copyright,
# DEP-5) says so beside the font's and the libraries' terms.
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The whole tree goes under the prefix; nothing is relocatable in a .deb.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The package's version is project()'s; the Debian changelog's latest entry must say the same.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/changelog.Debian MARBLOON_CHANGELOG_TOP LIMIT_COUNT 1)
set(MARBLOON_DEB_VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT MARBLOON_CHANGELOG_TOP MATCHES "^marbloon \\(${MARBLOON_DEB_VERSION}\\) ")
  message(FATAL_ERROR "data/changelog.Debian starts with \"${MARBLOON_CHANGELOG_TOP}\", not an "
                      "entry for ${MARBLOON_DEB_VERSION} (project()'s version): add one")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${MARBLOON_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE marbloon)
# One .deb for each component, named as Debian names them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
set(CPACK_DEBIAN_GAME_PACKAGE_NAME marbloon)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
if(TARGET marbloon-board)
  list(APPEND CPACK_COMPONENTS_ALL board)
  set(CPACK_DEBIAN_BOARD_PACKAGE_NAME marbloon-board)
  set(CPACK_DEBIAN_BOARD_PACKAGE_SECTION net)
  # The board's --time-zone reads the system's zones.
  set(CPACK_DEBIAN_BOARD_PACKAGE_DEPENDS tzdata)
  string(CONCAT CPACK_DEBIAN_BOARD_DESCRIPTION
         "board server for Marbloon: replays every run before it ranks it\n"
         "marbloon-board hands out tickets, takes the recordings of the runs played\n"
         "for them, replays each with the game's own code and ranks only the games\n"
         "the replay proves, by day, week and all time. It keeps its boards in\n"
         "SQLite or PostgreSQL and serves them over HTTP, with a systemd unit to\n"
         "run it.")
endif()
# The folders that Debian owns (/usr, /usr/share, ...) must not be listed as ours.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
