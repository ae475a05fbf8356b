# The font table and one library per layer, each linking only the layers it may use
# (README.md, "Where a change goes"); scripts/check-layers holds the includes to the same rule.
# Shared by the native and the browser build. Before including it, set:
#   MARBLOON_FONTGEN_TOOL  the fontgen that runs on this machine (a target or a path)
#   MARBLOON_LEAVE_OUT     optional: a regex of sources this build does without

set(FONT_TABLE ${CMAKE_BINARY_DIR}/generated/FontTable.cpp)
add_custom_command(
  OUTPUT ${FONT_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${MARBLOON_FONTGEN_TOOL} ${MARBLOON_FONT} ${FONT_TABLE}
  DEPENDS ${MARBLOON_FONTGEN_TOOL} ${MARBLOON_FONT}
  COMMENT "Generating the 8x14 font table")

function(marbloon_layer name dir)
  file(GLOB sources CONFIGURE_DEPENDS src/${dir}/*.cpp)
  if(MARBLOON_LEAVE_OUT)
    list(FILTER sources EXCLUDE REGEX "${MARBLOON_LEAVE_OUT}")
  endif()
  add_library(marbloon_${name} STATIC ${sources} ${ARGN})
  target_include_directories(marbloon_${name} PUBLIC src)
endfunction()

marbloon_layer(platform platform)
marbloon_layer(scores scores)
target_link_libraries(marbloon_scores PUBLIC marbloon_platform)
marbloon_layer(gfx gfx ${FONT_TABLE})
target_link_libraries(marbloon_gfx PUBLIC marbloon_platform)
marbloon_layer(input input)
target_link_libraries(marbloon_input PUBLIC marbloon_gfx)
marbloon_layer(game game)
target_link_libraries(marbloon_game PUBLIC marbloon_input marbloon_scores)
marbloon_layer(shell shell)
target_link_libraries(marbloon_shell PUBLIC marbloon_game)
set(MARBLOON_LAYERS platform scores gfx input game shell)
