# The font table and one library per layer, each linking only the layers it may use
# (README.md, "Where a change goes"). Shared by the native and the browser build.
#
# A layer's headers are reached only through an include root of its own in the build folder,
# which holds nothing but a link to that layer's folder; a library sees its own root and those
# of the layers it links. An include of a layer it may not use then fails to compile.
# scripts/check-layers keeps what the build cannot see (folders inside a layer, backend headers).
#
# Before including it, set:
#   MARBLOON_FONTGEN_TOOL  the fontgen that runs on this machine (a target or a path)
#   MARBLOON_LEAVE_OUT     optional: a regex of sources this build does without
#
# A source with Windows in its name is built for Windows only, one with Posix in it everywhere
# else: the few places where the system shows through keep one file per system.

set(FONT_TABLE ${CMAKE_BINARY_DIR}/generated/FontTable.cpp)
add_custom_command(
  OUTPUT ${FONT_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${MARBLOON_FONTGEN_TOOL} ${MARBLOON_FONT} ${FONT_TABLE}
  DEPENDS ${MARBLOON_FONTGEN_TOOL} ${MARBLOON_FONT}
  COMMENT "Generating the 8x14 font table")

set(MARBLOON_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

# marbloon_layer(NAME DIR [sources...] [USES layer...]): the library marbloon_NAME of the
# sources in src/DIR (not its subfolders), on the layers it USES.
function(marbloon_layer name dir)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "USES")
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/[^/]*Posix[^/]*\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "/[^/]*Windows[^/]*\\.cpp$")
  endif()
  if(MARBLOON_LEAVE_OUT)
    list(FILTER sources EXCLUDE REGEX "${MARBLOON_LEAVE_OUT}")
  endif()
  set(root ${MARBLOON_INCLUDE_ROOTS}/${name})
  get_filename_component(parent ${root}/${dir} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${dir} ${root}/${dir} SYMBOLIC)
  if(sources OR LAYER_UNPARSED_ARGUMENTS)
    add_library(marbloon_${name} STATIC ${sources} ${LAYER_UNPARSED_ARGUMENTS})
    target_include_directories(marbloon_${name} PUBLIC ${root})
    foreach(used ${LAYER_USES})
      target_link_libraries(marbloon_${name} PUBLIC marbloon_${used})
    endforeach()
  else()
    add_library(marbloon_${name} INTERFACE)
    target_include_directories(marbloon_${name} INTERFACE ${root})
    foreach(used ${LAYER_USES})
      target_link_libraries(marbloon_${name} INTERFACE marbloon_${used})
    endforeach()
  endif()
endfunction()

marbloon_layer(base base)
marbloon_layer(pc pc USES base)
marbloon_layer(files files USES base)
marbloon_layer(media media USES pc)
marbloon_layer(session session USES pc)
marbloon_layer(live live USES pc)
# The page's own core: plain C++ on the input core, built natively too for its unit tests.
marbloon_layer(webcore live/web/core USES live)
marbloon_layer(scores scores USES files pc)
marbloon_layer(gfx gfx ${FONT_TABLE} USES pc)
marbloon_layer(input input USES gfx)
marbloon_layer(game game USES input scores)
marbloon_layer(shell shell USES game)
marbloon_layer(play play USES shell session files)
marbloon_layer(run run USES play shell session media files live)
marbloon_layer(ghost ghost USES run)
set(MARBLOON_LAYERS base pc files media session live webcore scores gfx input game shell play run
                    ghost)
