# marbloon-board: a second program on the same session code, which replays every run before it
# ranks it. Its libraries come from Debian: cpp-httplib, nlohmann-json, SQLite, libpqxx and
# OpenSSL's libcrypto.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(PQXX REQUIRED IMPORTED_TARGET libpqxx)
find_package(nlohmann_json REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)  # its SHA-256, for the digest of a run's inputs
# CCTZ, for the day of the boards in the operator's time zone (the system's tzdata).
find_path(CCTZ_INCLUDE_DIR cctz/time_zone.h REQUIRED)
find_library(CCTZ_LIBRARY cctz REQUIRED)

pkg_check_modules(PROMETHEUS REQUIRED IMPORTED_TARGET prometheus-cpp-core)

# The API's description is served from the program itself, so the packaged board needs no file
# beside it: docs/openapi.json as bytes in a source made at configure time.
set(OPENAPI_SOURCE ${PROJECT_SOURCE_DIR}/docs/openapi.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OPENAPI_SOURCE})
file(READ ${OPENAPI_SOURCE} OPENAPI_HEX HEX)
string(LENGTH "${OPENAPI_HEX}" OPENAPI_HEX_LENGTH)
math(EXPR OPENAPI_SIZE "${OPENAPI_HEX_LENGTH} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," OPENAPI_BYTES "${OPENAPI_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/board/OpenApiDocument.cpp CONTENT
     "#include <string_view>\nnamespace marbloon::board {\nnamespace {\nconst char kDocument[] = {${OPENAPI_BYTES}};\n}\nstd::string_view OpenApiDocument() { return {kDocument, ${OPENAPI_SIZE}}; }\n}\n")

marbloon_layer(board board USES run)
target_sources(marbloon_board PRIVATE ${CMAKE_BINARY_DIR}/generated/board/OpenApiDocument.cpp)
target_link_libraries(marbloon_board PRIVATE PkgConfig::HTTPLIB PkgConfig::PQXX
                      nlohmann_json::nlohmann_json SQLite::SQLite3 Threads::Threads
                      OpenSSL::Crypto ${CCTZ_LIBRARY} PkgConfig::PROMETHEUS)
target_include_directories(marbloon_board PUBLIC ${CCTZ_INCLUDE_DIR})

# The server program: it serves, and in its worker mode replays one recording for it.
add_executable(marbloon-board src/app/board/main.cpp)
target_link_libraries(marbloon-board PRIVATE marbloon_board)
target_include_directories(marbloon-board PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                  ${CMAKE_BINARY_DIR}/generated)

# The board's client, for the window and headless checks: the same HTTP and JSON libraries.
marbloon_layer(client client USES run ghost)
target_link_libraries(marbloon_client PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json
                      Threads::Threads)
target_link_libraries(marbloon PRIVATE marbloon_client)
target_compile_definitions(marbloon PRIVATE MARBLOON_HAVE_CLIENT=1)
