# The browser build (emcmake): the same core on the web backend, as marbloon.js,
# marbloon.wasm and index.html in MARBLOON_WEB_OUTPUT. No libpng (screenshots are a headless
# matter) and no zlib: the font table comes from a fontgen built for the host.
set(MARBLOON_FONTGEN "" CACHE FILEPATH "fontgen built natively, to make the font table")
set(MARBLOON_ICONGEN "" CACHE FILEPATH "icongen built natively, to draw the page's icons")
set(MARBLOON_WEB_OUTPUT "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the page goes")
foreach(tool FONTGEN ICONGEN)
  if(NOT EXISTS "${MARBLOON_${tool}}")
    message(FATAL_ERROR "MARBLOON_${tool} must name a ${tool} built for this machine")
  endif()
endforeach()

# -fexceptions everywhere: the game ends by exception. -Oz, link-time optimisation and the small
# allocator: the page's download matters more than the last per cent of speed, of which the game
# needs little.
add_compile_options(-fexceptions -Oz -flto)
add_link_options(-fexceptions -Oz -flto -sMALLOC=emmalloc)

# The same libraries per layer as the native build, the media's without the PNG writer and the
# screenshot files that use it, the program's without the settings file (the page has none).
set(MARBLOON_FONTGEN_TOOL ${MARBLOON_FONTGEN})
set(MARBLOON_LEAVE_OUT "/src/media/(Png|ScreenshotFile)\\.cpp$|/src/run/Settings\\.cpp$")
include(cmake/Layers.cmake)
marbloon_layer(web live/web USES webcore)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/src/live/web)
file(GLOB WEB_APP_SOURCES CONFIGURE_DEPENDS src/app/web/*.cpp)
add_executable(marbloon ${WEB_APP_SOURCES})
target_link_libraries(marbloon PRIVATE marbloon_run marbloon_ghost marbloon_web)
# app/ may use every layer, and its own folder.
target_include_directories(marbloon PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(marbloon PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY
                                                        ${MARBLOON_WEB_OUTPUT})
string(JOIN "," ASYNC_IMPORTS marbloon_wait marbloon_store_mount marbloon_store_lock
       marbloon_store_sync marbloon_page_recording marbloon_board_start marbloon_page_ghost)
# Only code that can be on the stack during a wait is made able to stop for the browser and
# resume. The waits: marbloon_wait (Machine::idle, a replay's pace), the board's start (main),
# the store's mount, lock and sync (WebFileSystem::open and flush); the page's fsync, which
# Emscripten counts as a wait, returns at once. Nothing below ever reaches one, though a call
# through a pointer or a thrown exception's landing pad makes it look as if it could: the
# standard library (operator new only looks for a new handler, which the game never sets; a
# variant's copies and destructors, also where wasm-opt merged them: the game visits none), the
# C library's stdio (the page's files live in memory), text and messages,
# results, drawing, numbers' digits, the mouse routine's machine, the recording's parser and
# writer, the scores' reads and writes (only their open and flush wait), the settings, the
# page's input handlers, and the driver's stage and reports on the page (its waits are the
# pace's, the board's start and the page's recording, none of them listed). Binaryen splits
# the list at commas outside brackets: a name here must close every < and ( it opens, hence
# "marbloon::operator*" for the sinks' <<.
set(ASYNC_NEVER_WAITS
    "std::*" "__cxxabiv1::*" __dynamic_cast __cxa_can_catch __cxa_is_pointer_type
    "operator new*" "byn$mgfn-shared$std::*"
    "void std::__2::__variant_detail::*" "decltype(auto) std::__2::__variant_detail::*"
    "byn$mgfn-shared$decltype(auto) std::__2::__variant_detail::*"
    __fwritex fwrite fflush fclose "marbloon::operator*" "marbloon::Result*"
    "marbloon::Quote*" "marbloon::(anonymous namespace)::*" "marbloon::ReadInputFile*"
    "marbloon::files::MemoryFileSystem::*" "marbloon::files::LockHeld*"
    "marbloon::files::(anonymous namespace)::*" "marbloon::pc::(anonymous namespace)::*"
    "marbloon::pc::RuntimeError::*" "marbloon::shell::RuntimeErrorText*"
    "marbloon::scores::ReadFailureReport*" "marbloon::session::ParseRecording*"
    "marbloon::run::LoadRecording*" "bool std::__2::operator==*"
    "bool marbloon::web::(anonymous namespace)::*"
    "marbloon::pc::RoutineExecutor::*" "marbloon::pc::MouseDriver::*"
    "marbloon::pc::Machine::apply*" "marbloon::pc::Machine::change*"
    "marbloon::gfx::Screen::*" "marbloon::gfx::ParseNumberLine*"
    "marbloon::gfx::(anonymous namespace)::RoundedDigits*"
    "marbloon::gfx::(anonymous namespace)::Wrap*"
    "marbloon::gfx::(anonymous namespace)::DecimalValue*"
    "marbloon::gfx::(anonymous namespace)::Shifted*"
    "marbloon::input::MouseBridge::CallFunction*"
    "marbloon::session::(anonymous namespace)::*" "marbloon::session::Recorder::*"
    "marbloon::session::RecordingWriter::*" "marbloon::session::Session::finish*"
    "marbloon::session::Session::record*" "marbloon::session::Replay::changesAt*"
    "marbloon::scores::FileError::*" "marbloon::scores::(anonymous namespace)::OpenFile::Fail*"
    "marbloon::scores::(anonymous namespace)::OpenFile::Write*"
    "marbloon::scores::(anonymous namespace)::OpenFile::Read*"
    "marbloon::live::PlayKeys::*" "marbloon::live::LiveInput::*" "marbloon::live::PageSettings::*"
    "marbloon::live::KeyName*" "marbloon::live::BrowserPlayKey*"
    "marbloon::live::(anonymous namespace)::*" "marbloon::web::WebSettings::*"
    "marbloon::web::(anonymous namespace)::*" "marbloon::web::WebMachine::Impl::applySettings*"
    "marbloon::web::WebMachine::Impl::pump*" "marbloon::web::WebMachine::Impl::Impl*"
    "marbloon::web::WebMachine::Impl::On*" "marbloon::web::WebMachine::Impl::queue*"
    "marbloon::app::WebFileSystem::where*" "marbloon::app::WebFileSystem::Trouble*"
    "marbloon::app::(anonymous namespace)::Problem*"
    "marbloon::run::Stage::*" "marbloon::run::(anonymous namespace)::*"
    "(anonymous namespace)::PageStage::*"
    "(anonymous namespace)::PageSeat::play*" "(anonymous namespace)::PageSeat::recordPath*"
    "(anonymous namespace)::BoardSender::*" "(anonymous namespace)::Checked*")
list(JOIN ASYNC_NEVER_WAITS "\", \"" ASYNC_REMOVE_ITEMS)
set(ASYNC_REMOVE ${CMAKE_BINARY_DIR}/asyncify-remove.json)
file(WRITE ${ASYNC_REMOVE} "[\"${ASYNC_REMOVE_ITEMS}\"]\n")
target_link_options(marbloon PRIVATE
  -sASYNCIFY -sASYNCIFY_IMPORTS=[${ASYNC_IMPORTS}] -sASYNCIFY_REMOVE=@${ASYNC_REMOVE}
  -sASYNCIFY_STACK_SIZE=65536
  -sINITIAL_MEMORY=33554432 -sENVIRONMENT=web
  -lidbfs.js --js-library=${WEB_DIR}/library.js --js-library=${WEB_DIR}/board.js
  --js-library=${WEB_DIR}/settings-library.js --js-library=${WEB_DIR}/ghost.js)
set_property(TARGET marbloon APPEND PROPERTY LINK_DEPENDS ${WEB_DIR}/library.js
                                                         ${WEB_DIR}/board.js
                                                         ${WEB_DIR}/settings-library.js
                                                         ${WEB_DIR}/ghost.js
                                                         ${ASYNC_REMOVE})
# Emscripten's own wasm-opt runs once; running it again until nothing changes folds what the
# first run and Asyncify left behind (some 2 % of the download).
find_program(MARBLOON_WASM_OPT wasm-opt REQUIRED)
add_custom_command(TARGET marbloon POST_BUILD
  COMMAND ${MARBLOON_WASM_OPT} --mvp-features -Oz --converge --low-memory-unused
          --zero-filled-memory ${MARBLOON_WEB_OUTPUT}/marbloon.wasm
          -o ${MARBLOON_WEB_OUTPUT}/marbloon.wasm
  VERBATIM)
# Copied again whenever they change (CMake re-runs itself for them).
set(WEB_PAGES index.html settings.js settings.css controls.js manifest.webmanifest)
foreach(page ${WEB_PAGES})
  configure_file(${WEB_DIR}/${page} ${MARBLOON_WEB_OUTPUT}/${page} COPYONLY)
endforeach()

# The icons an installed page shows, drawn from the duck as the desktop's are.
set(WEB_ICON_SIZES 192 512)
set(WEB_ICONS)
foreach(size ${WEB_ICON_SIZES})
  list(APPEND WEB_ICONS icons/${size}/marbloon.png)
endforeach()
list(TRANSFORM WEB_ICONS PREPEND ${MARBLOON_WEB_OUTPUT}/ OUTPUT_VARIABLE WEB_ICON_FILES)
add_custom_command(
  OUTPUT ${WEB_ICON_FILES}
  COMMAND ${MARBLOON_ICONGEN} ${MARBLOON_WEB_OUTPUT}/icons ${WEB_ICON_SIZES}
  DEPENDS ${MARBLOON_ICONGEN}
  COMMENT "Drawing the page's icons from the duck sprite")

# The service worker, written at every build from what the site holds then.
add_custom_target(web_worker ALL
  COMMAND ${CMAKE_COMMAND} -DSITE=${MARBLOON_WEB_OUTPUT} -DTEMPLATE=${WEB_DIR}/sw.js.in
          -DVERSION=${PROJECT_VERSION}
          "-DFILES=${WEB_PAGES};marbloon.js;marbloon.wasm;${WEB_ICONS}"
          -P ${CMAKE_SOURCE_DIR}/cmake/WebWorker.cmake
  DEPENDS marbloon ${WEB_ICON_FILES} ${WEB_DIR}/sw.js.in ${CMAKE_SOURCE_DIR}/cmake/WebWorker.cmake
  VERBATIM)
