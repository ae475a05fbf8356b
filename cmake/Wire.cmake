# The board's API as it goes over the wire, shared by the server and every native client: the
# types and their JSON, on nlohmann-json alone (no HTTP library), so that a client on another
# transport takes it as it is.
# Included by the client and by the server, whichever comes first.
include_guard(GLOBAL)
find_package(nlohmann_json REQUIRED)
marbloon_layer(wire wire USES scores)
target_link_libraries(marbloon_wire PRIVATE nlohmann_json::nlohmann_json)
