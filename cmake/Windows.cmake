# The Windows build (cmake/mingw-w64.cmake as the toolchain): marbloon.exe with SDL2, libpng,
# giflib and zlib linked in, so it needs nothing but Windows's own DLLs, and
# marbloon-VERSION-win64.zip from `cpack` (scripts/windows-installer makes the installer from the
# same tree). The font table comes from a fontgen built for the host, as in the browser build;
# the unit tests (MARBLOON_TESTS) run under Wine (make windows-test).
set(MARBLOON_FONTGEN "" CACHE FILEPATH "fontgen built natively, to make the font table")
set(MARBLOON_ICONGEN "" CACHE FILEPATH "icongen built natively, to draw the icon")
foreach(tool FONTGEN ICONGEN)
  if(NOT EXISTS "${MARBLOON_${tool}}")
    message(FATAL_ERROR "MARBLOON_${tool} must name a ${tool} built for this machine")
  endif()
endforeach()
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# One file that runs anywhere: the C and C++ runtimes and the threads library go into it.
add_link_options(-static)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(SDL2 REQUIRED CONFIG)

set(MARBLOON_FONTGEN_TOOL ${MARBLOON_FONTGEN})
include(cmake/Layers.cmake)
target_link_libraries(marbloon_media PRIVATE PNG::PNG)
target_link_libraries(marbloon_files PRIVATE shell32 ole32)
include(cmake/Toml.cmake)

marbloon_layer(sdl live/sdl USES live media)
# SDL's own main() is not wanted: the program's is an ordinary main(), which MinGW-w64's start-up
# code calls in a GUI program too.
target_compile_definitions(marbloon_sdl PRIVATE SDL_MAIN_HANDLED)
target_link_libraries(marbloon_sdl PUBLIC SDL2::SDL2-static)
marbloon_layer(gif media/gif USES media)
target_link_libraries(marbloon_gif PUBLIC GIF::GIF)

# The board's client, the Linux one's code on WinHTTP (part of Windows, with the system's TLS
# and trusted certificates) and nlohmann-json, header-only from Debian's nlohmann-json3-dev:
# only its own folder on the include path, as for toml++. The wire's types are the Linux ones.
marbloon_layer(wire wire USES scores)
marbloon_layer(client client USES run wire ghost)
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(MARBLOON_JSON_ROOT ${CMAKE_BINARY_DIR}/include-json)
file(MAKE_DIRECTORY ${MARBLOON_JSON_ROOT})
file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${MARBLOON_JSON_ROOT}/nlohmann SYMBOLIC)
target_include_directories(marbloon_wire SYSTEM PRIVATE ${MARBLOON_JSON_ROOT})
target_include_directories(marbloon_client SYSTEM PRIVATE ${MARBLOON_JSON_ROOT})
target_link_libraries(marbloon_client PRIVATE winhttp advapi32)
target_compile_definitions(marbloon_run PRIVATE MARBLOON_HAVE_CLIENT=1)

# The icon from the duck sprite, as the desktop's icons on Linux are drawn, and the manifest.
set(ICON_SIZES 16 32 48 64 128 256)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICON_FILES)
foreach(size ${ICON_SIZES})
  list(APPEND ICON_FILES ${ICON_DIR}/${size}/marbloon.png)
endforeach()
set(WINDOWS_ICON ${CMAKE_BINARY_DIR}/marbloon.ico)
add_custom_command(
  OUTPUT ${WINDOWS_ICON}
  COMMAND ${MARBLOON_ICONGEN} ${ICON_DIR} ${ICON_SIZES}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/icopack.py ${WINDOWS_ICON} ${ICON_FILES}
  DEPENDS ${MARBLOON_ICONGEN} ${CMAKE_SOURCE_DIR}/tools/icopack.py
  COMMENT "Drawing the icon from the duck sprite")
set(WINDOWS_MANIFEST ${CMAKE_BINARY_DIR}/marbloon.manifest)
configure_file(data/windows/marbloon.manifest ${WINDOWS_MANIFEST} @ONLY)
# The version resource's numbers: project()'s, and a fourth 0.
set(WINDOWS_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(data/windows/marbloon.rc.in ${CMAKE_BINARY_DIR}/marbloon.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/marbloon.rc PROPERTIES
                            OBJECT_DEPENDS "${WINDOWS_ICON};${WINDOWS_MANIFEST}")

file(GLOB APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp)
list(FILTER APP_SOURCES EXCLUDE REGEX "/[^/]*Posix[^/]*\\.cpp$")
add_executable(marbloon ${APP_SOURCES} ${CMAKE_BINARY_DIR}/marbloon.rc)
target_link_libraries(marbloon PRIVATE marbloon_run marbloon_ghost marbloon_client marbloon_sdl
                                       marbloon_gif shell32 ole32)
target_include_directories(marbloon PRIVATE src)
# A GUI program: a double-click opens no console; it writes to its starter's (SystemProgram.h).
target_link_options(marbloon PRIVATE -mwindows)
target_compile_definitions(marbloon PRIVATE MARBLOON_HAVE_SDL=1 MARBLOON_HAVE_GIF=1
                                           MARBLOON_HAVE_CLIENT=1)
configure_file(cmake/Version.h.in ${CMAKE_BINARY_DIR}/generated/Version.h @ONLY)
target_include_directories(marbloon PRIVATE ${CMAKE_BINARY_DIR}/generated)


# The zip and the installer: the program, a readme for Windows, the quirks, and the copyright
# and licence texts of the program and of every library linked into it. `cpack` in the build
# folder writes the zip; scripts/windows-installer the installer.
set(WINDOWS_LICENCES ${MARBLOON_WINDOWS_DEPS}/licenses)
set(MINGW_DOCS /usr/share/doc)
install(TARGETS marbloon RUNTIME DESTINATION .)
install(FILES data/windows/README-Windows.txt DESTINATION .)
install(FILES docs/QUIRKS.md DESTINATION . RENAME QUIRKS.txt)
install(FILES data/windows/LICENCES.txt DESTINATION licences RENAME README.txt)
install(FILES LICENSE DESTINATION licences RENAME Marbloon-LICENSE.txt)
install(FILES data/windows/Marbloon.txt DESTINATION licences)
install(FILES ${WINDOWS_LICENCES}/libsdl2.copyright DESTINATION licences RENAME SDL2.txt)
install(FILES ${WINDOWS_LICENCES}/libpng1.6.copyright DESTINATION licences RENAME libpng.txt)
install(FILES ${WINDOWS_LICENCES}/giflib.copyright DESTINATION licences RENAME giflib.txt)
install(FILES ${MINGW_DOCS}/libz-mingw-w64-dev/copyright DESTINATION licences RENAME zlib.txt)
install(FILES ${MINGW_DOCS}/libtomlplusplus-dev/copyright DESTINATION licences
        RENAME tomlplusplus.txt)
install(FILES ${MINGW_DOCS}/nlohmann-json3-dev/copyright DESTINATION licences
        RENAME nlohmann-json.txt)
# The C runtime's start-up code and the threads library (winpthreads) come with MinGW-w64; the
# C++ library and GCC's own support code with GCC, under its runtime library exception.
install(FILES ${MINGW_DOCS}/mingw-w64-x86-64-dev/copyright DESTINATION licences
        RENAME MinGW-w64.txt)
install(FILES ${MINGW_DOCS}/gcc-mingw-w64-base/copyright DESTINATION licences
        RENAME GCC-runtime.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME marbloon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME marbloon-${PROJECT_VERSION}-win64)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The unit tests that mean something on Windows, for make windows-test to run under Wine. Those
# of POSIX's own ways (flock, fork, modes, links) are left out by name.
if(MARBLOON_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  file(GLOB UNIT_TEST_SOURCES CONFIGURE_DEPENDS tests/unit/*.cpp)
  list(FILTER UNIT_TEST_SOURCES EXCLUDE REGEX "posix[^/]*\\.cpp$")
  # FIFOs and devices, which Windows's files do not have.
  list(REMOVE_ITEM UNIT_TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/input_file_test.cpp)
  add_executable(marbloon_tests ${UNIT_TEST_SOURCES})
  # The client's WinHTTP exchange too, against a Winsock server of the test's own.
  target_link_libraries(marbloon_tests PRIVATE marbloon_run marbloon_ghost marbloon_client
                                               marbloon_webcore marbloon_gif gtest gmock gtest_main
                                               ws2_32)
  target_compile_definitions(marbloon_tests PRIVATE MARBLOON_HAVE_GIF=1
                                                   MARBLOON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
