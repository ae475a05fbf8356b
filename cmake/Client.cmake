# The board's client, for the window and headless checks: HTTP (and HTTPS) by cpp-httplib, JSON
# by nlohmann-json, both from Debian. The game needs nothing of the server's libraries for it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

include(cmake/Wire.cmake)
marbloon_layer(client client USES run wire ghost)
target_link_libraries(marbloon_client PRIVATE PkgConfig::HTTPLIB nlohmann_json::nlohmann_json
                      Threads::Threads)
target_link_libraries(marbloon PRIVATE marbloon_client)
target_compile_definitions(marbloon PRIVATE MARBLOON_HAVE_CLIENT=1)
# The help and the file of default settings tell a build without the client.
target_compile_definitions(marbloon_run PRIVATE MARBLOON_HAVE_CLIENT=1)
