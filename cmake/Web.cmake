# The browser build (emcmake): the same core on the web backend, as marbloon.js,
# marbloon.wasm and index.html in MARBLOON_WEB_OUTPUT. No libpng (screenshots are a headless
# matter) and no zlib: the font table comes from a fontgen built for the host.
set(MARBLOON_FONTGEN "" CACHE FILEPATH "fontgen built natively, to make the font table")
set(MARBLOON_WEB_OUTPUT "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the page goes")
if(NOT EXISTS "${MARBLOON_FONTGEN}")
  message(FATAL_ERROR "MARBLOON_FONTGEN must name a fontgen built for this machine")
endif()

# -fexceptions everywhere: the game ends by exception.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# The same libraries per layer as the native build, the media's without the PNG writer and the
# screenshot files that use it, the program's without the settings file (the page has none).
set(MARBLOON_FONTGEN_TOOL ${MARBLOON_FONTGEN})
set(MARBLOON_LEAVE_OUT "/src/media/(Png|ScreenshotFile)\\.cpp$|/src/run/Settings\\.cpp$")
include(cmake/Layers.cmake)
marbloon_layer(web live/web USES live)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/src/live/web)
file(GLOB WEB_APP_SOURCES CONFIGURE_DEPENDS src/app/web/*.cpp)
add_executable(marbloon ${WEB_APP_SOURCES})
target_link_libraries(marbloon PRIVATE marbloon_run marbloon_web)
# app/ may use every layer, and its own folder.
target_include_directories(marbloon PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(marbloon PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY
                                                        ${MARBLOON_WEB_OUTPUT})
string(JOIN "," ASYNC_IMPORTS marbloon_wait marbloon_store_mount marbloon_store_lock
       marbloon_store_sync marbloon_page_recording marbloon_board_start)
# The standard library never waits: only the program's own code is made able to stop for the
# browser and resume (a wait reached through a std::function would need it back).
set(ASYNC_REMOVE ${CMAKE_BINARY_DIR}/asyncify-remove.json)
file(WRITE ${ASYNC_REMOVE} "[\"std::*\"]\n")
target_link_options(marbloon PRIVATE
  -sASYNCIFY -sASYNCIFY_IMPORTS=[${ASYNC_IMPORTS}] -sASYNCIFY_REMOVE=@${ASYNC_REMOVE}
  -sASYNCIFY_STACK_SIZE=65536
  -sINITIAL_MEMORY=33554432 -sENVIRONMENT=web
  -lidbfs.js --js-library=${WEB_DIR}/library.js --js-library=${WEB_DIR}/board.js
  --js-library=${WEB_DIR}/settings-library.js)
set_property(TARGET marbloon APPEND PROPERTY LINK_DEPENDS ${WEB_DIR}/library.js
                                                         ${WEB_DIR}/board.js
                                                         ${WEB_DIR}/settings-library.js)
# Copied again whenever they change (CMake re-runs itself for them).
foreach(page index.html settings.js settings.css)
  configure_file(${WEB_DIR}/${page} ${MARBLOON_WEB_OUTPUT}/${page} COPYONLY)
endforeach()
