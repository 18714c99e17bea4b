# The part kinds: each sim/board/kinds/<id>.cpp declares one with LPCSIM_PART_KIND(<id>). This
# writes the index that collects them, so a new kind is one new file and no list to edit.
# Sets PART_KIND_SOURCES (the kinds and the index).
file(GLOB PART_KIND_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/board/kinds/*.cpp)
list(SORT PART_KIND_FILES)
set(_decls "")
set(_calls "")
foreach(f ${PART_KIND_FILES})
  get_filename_component(id ${f} NAME_WE)
  string(APPEND _decls "lpcsim::PartKind lpcsimPartKind_${id}();\n")
  string(APPEND _calls "      lpcsimPartKind_${id}(),\n")
endforeach()
set(PART_KIND_INDEX ${CMAKE_BINARY_DIR}/generated/part_kinds.cpp)
file(CONFIGURE OUTPUT ${PART_KIND_INDEX} CONTENT
"// Written by sim/board/kinds.cmake from sim/board/kinds/*.cpp.
#include \"board/registry.h\"

${_decls}
std::vector<lpcsim::PartKind> lpcsimAllPartKinds() {
  return {
${_calls}  };
}
" @ONLY)
set(PART_KIND_SOURCES ${PART_KIND_FILES} ${PART_KIND_INDEX})
