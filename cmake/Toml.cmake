# toml++ reads the settings file: header-only, from Debian's libtomlplusplus-dev. Only its own
# folder goes on the program's include path, so that a cross build (Windows) sees no other
# header of this machine.
find_path(TOMLPLUSPLUS_INCLUDE_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(MARBLOON_TOML_ROOT ${CMAKE_BINARY_DIR}/include-toml)
file(MAKE_DIRECTORY ${MARBLOON_TOML_ROOT})
file(CREATE_LINK ${TOMLPLUSPLUS_INCLUDE_DIR}/toml++ ${MARBLOON_TOML_ROOT}/toml++ SYMBOLIC)
target_include_directories(marbloon_run SYSTEM PRIVATE ${MARBLOON_TOML_ROOT})
