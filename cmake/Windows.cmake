# The Windows build (cmake/mingw-w64.cmake as the toolchain): marbloon.exe with SDL2, libpng,
# giflib and zlib linked in, so it needs nothing but Windows's own DLLs, and
# marbloon-VERSION-win64.zip from `cpack`. The font table comes from a fontgen built for the
# host, as in the browser build; the unit tests run under Wine (make windows-test).
set(MARBLOON_FONTGEN "" CACHE FILEPATH "fontgen built natively, to make the font table")
if(NOT EXISTS "${MARBLOON_FONTGEN}")
  message(FATAL_ERROR "MARBLOON_FONTGEN must name a fontgen built for this machine")
endif()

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

marbloon_layer(sdl live/sdl USES live media)
# SDL's own main() is not wanted: the program's is an ordinary console main().
target_compile_definitions(marbloon_sdl PRIVATE SDL_MAIN_HANDLED)
target_link_libraries(marbloon_sdl PUBLIC SDL2::SDL2-static)
marbloon_layer(gif media/gif USES media)
target_link_libraries(marbloon_gif PUBLIC GIF::GIF)

file(GLOB APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp)
add_executable(marbloon ${APP_SOURCES})
target_link_libraries(marbloon PRIVATE marbloon_run marbloon_sdl marbloon_gif)
target_compile_definitions(marbloon PRIVATE MARBLOON_VERSION="${PROJECT_VERSION}"
                                            MARBLOON_HAVE_SDL=1 MARBLOON_HAVE_GIF=1)

if(MARBLOON_TESTS)
  find_package(GTest REQUIRED)
endif()
