# The simulator's layers, each a target of the sources in sim/<layer>/.
#
# A layer sees only itself and the layers it names: its include directory is a directory of the
# build's own (layers/<layer>/) holding one link per visible layer (layers/core/base ->
# sim/base, layers/core/core -> sim/core). sim/ itself is on no include path, so an include of a
# layer that is not listed ("board/board.h" from sim/core) does not compile.
#
#   lpcsim_layer(chip SEES base core proto LINKS core proto)
#
# SEES is every layer whose headers the layer includes, LINKS the layers it links (PRIVATE);
# EXECUTABLE makes the layer a program (lpcsim) instead of a static library lpcsim_<layer>.
function(lpcsim_layer layer)
  cmake_parse_arguments(L "" "EXECUTABLE" "SEES;LINKS;SOURCES" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(seen ${layer} ${L_SEES})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/sim/${seen} ${dir}/${seen} SYMBOLIC)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/${layer}/*.cpp)
  if(L_EXECUTABLE)
    set(target ${L_EXECUTABLE})
    add_executable(${target} ${sources} ${L_SOURCES})
    target_include_directories(${target} PRIVATE ${dir})
  else()
    set(target lpcsim_${layer})
    add_library(${target} STATIC ${sources} ${L_SOURCES})
    target_include_directories(${target} PUBLIC ${dir})
    target_compile_options(${target} PRIVATE -O2)
  endif()
  foreach(dep ${L_LINKS})
    target_link_libraries(${target} PRIVATE lpcsim_${dep})
  endforeach()
  # One of the layer's own sources: the layer checks compile in its context.
  list(GET sources 0 first)
  set_property(GLOBAL PROPERTY LPCSIM_LAYER_SOURCE_${layer} ${first})
endfunction()
