# Building LPC810 images in the cross build.
#
#   lpc_image(<name>
#             [SOURCES <file>...]       the image's own sources (default: main.cpp)
#             [MODULES <module>...]     shared modules of firmware/common, by name (mrt, ...)
#             [CHIP <library>]          lpc_chip_8xx (default, 30 MHz) or lpc_chip_8xx_215 (24 MHz)
#             [DEFINES <def>...]        compile definitions for the image's sources and modules
#             [STACK_RESERVE <bytes>]   RAM that must stay free for the stack (default 256)
#             [BOARD <name>]            the board the image runs on (default: a shipped image's
#                                       own name; a test-only image has none unless given)
#             [FLASH_GOAL <bytes>]      a size the image aims at; the size table shows it
#             [STACK_RUN <options>...]  the `lpcsim run` options of the workload its stack is
#                                       measured under on its board (default --for 3s;
#                                       none for a test-only image)
#             [SHOWCASE <title> <options>...]  shown by `make`: the title and the lpcsim run
#                                       options of a short run on its board
#             [TEST])                   a test-only image: built under tests/, never shipped
#
# gives <dir>/<name>.elf, .map, .bin and .hex, where <dir> is <firmware build>/<name> (or
# <firmware build>/tests/<name>). The .bin and .hex carry the vector checksum in word 7, as the
# programming step writes it; the .elf keeps 0 there. The link fails when the image does not
# fit 4096 bytes of flash or leaves less than the stack reserve of its 1024 bytes of RAM; the
# finishing step fails when any object is not ARMv6-M code or the CRP word is not 0xFFFFFFFF.
#
# Each image is linked twice. The code-read-protection word at 0x2FC splits flash in two, and
# ld cannot fill the part below it well by itself (with --enable-non-contiguous-regions it stops
# filling at the first input section that does not fit, leaving the rest of the space empty).
# So a first link (lpc810_layout.ld, no gap) measures every input section the image keeps,
# lpc-pack-low.cmake packs them below 0x2FC, and the real link (lpc810.ld) places them so.
#
# Every image is also listed in the manifest <firmware build>/images.tsv, one line each, fields
# separated by tabs, '-' for none:
#   name  kind (image: shipped, test: test-only)  board  flash goal  elf path  stack workload
#   showcase title  showcase options
# The frame tests, the size table, the stack measurement and the showcase read it, so a new
# image is checked and listed without anyone editing a list. It is rewritten only when it
# changes.
#
# The start-up and the modules are compiled as sources of each image, never taken from an
# archive: the linker would not pull an archive member just to replace a weak default handler,
# and the image would silently keep the default.

set(LPC_FIRMWARE_DIR ${CMAKE_CURRENT_LIST_DIR}/../firmware)
cmake_path(NORMAL_PATH LPC_FIRMWARE_DIR)
set(LPC_LINKER_SCRIPTS
  ${LPC_FIRMWARE_DIR}/lpc810.ld
  ${LPC_FIRMWARE_DIR}/lpc810_layout.ld
  ${LPC_FIRMWARE_DIR}/lpc810_sections.ld
  ${LPC_FIRMWARE_DIR}/layout/lpc810_low.ld)
set(LPC_PACK_LOW ${CMAKE_CURRENT_LIST_DIR}/lpc-pack-low.cmake)
set(LPC_IMAGE_FINISH ${CMAKE_CURRENT_LIST_DIR}/lpc-image-finish.sh)
set(LPC_DEFAULT_STACK_RESERVE 256)

find_program(LPC_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(LPC_READELF arm-none-eabi-readelf REQUIRED)

# Link-time optimisation: the images' code is generated at the link, from all of an image's
# sources and the chip layer at once (one partition), so calls across files inline and unused
# arguments and returns go. The sections keep their own names (-ffunction-sections and
# -fdata-sections apply at the link too), which is what the packing below 0x2FC goes by.
# LPC_LTO=OFF links the objects as compiled, one file's code after the other: for debugging.
option(LPC_LTO "Link the images with link-time optimisation" ON)
# The optimisation level: -Os for the shipped images; the debug configuration (make debug) takes
# -Og, which keeps every line and local a debugger steps through.
set(LPC_OPTIMIZE -Os CACHE STRING "Optimisation option of the firmware (-Os, or -Og for debugging)")
# DWARF in every .elf. It describes the code and changes none of it (GCC generates the same
# instructions with and without -g), so the .bin and .hex are the same either way.
option(LPC_DEBUG_INFO "Debug information (DWARF) in the images' .elf" ON)

# The CPU, for every compile and every link of the cross build (the boot ROM stand-in's too),
# given here rather than only in the toolchain's initial flags: a CMAKE_C_FLAGS or
# CMAKE_CXX_FLAGS of the user's replaces those, and would leave ARM-mode code for an ARMv4T.
set(LPC_CPU_OPTIONS -mcpu=cortex-m0plus -mthumb)
add_compile_options(${LPC_CPU_OPTIONS})
add_link_options(${LPC_CPU_OPTIONS})

# Code generation, for every compile and, with LTO, for every link too.
set(LPC_CODEGEN_OPTIONS
  ${LPC_OPTIMIZE} -ffreestanding -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns
  -masm-syntax-unified)  # inline assembly in the unified syntax, as in the .S files
if(LPC_DEBUG_INFO)
  list(APPEND LPC_CODEGEN_OPTIONS -g)
endif()
if(LPC_LTO)
  list(APPEND LPC_CODEGEN_OPTIONS -flto -flto-partition=one)
endif()
# The assembly sources (the division helpers) carry no line table, only their call frame
# information: gdb's `step` then steps over them as the library code they are, instead of
# stopping at their first instruction.
set(LPC_COMPILE_CODEGEN_OPTIONS ${LPC_CODEGEN_OPTIONS})
if(LPC_DEBUG_INFO)
  list(REMOVE_ITEM LPC_COMPILE_CODEGEN_OPTIONS -g)
  list(APPEND LPC_COMPILE_CODEGEN_OPTIONS $<$<COMPILE_LANGUAGE:C,CXX>:-g>)
endif()
# For everything compiled for the chip.
set(LPC_COMPILE_OPTIONS
  ${LPC_COMPILE_CODEGEN_OPTIONS}
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>
  -Wall -Wextra -Wno-unused-parameter)

set(LPC_IMAGE_MANIFEST ${CMAKE_BINARY_DIR}/images.tsv)

function(lpc_write_manifest)
  get_property(lines GLOBAL PROPERTY LPC_IMAGE_MANIFEST_LINES)
  list(SORT lines)
  list(JOIN lines "\n" body)
  file(GENERATE OUTPUT ${LPC_IMAGE_MANIFEST} CONTENT
       "# name\tkind\tboard\tflash goal\telf\tstack workload (lpcsim run options)\tshowcase title\tshowcase options\n${body}\n")
endfunction()

function(lpc_image name)
  cmake_parse_arguments(IMG "TEST" "CHIP;STACK_RESERVE;BOARD;FLASH_GOAL" "SOURCES;MODULES;DEFINES;STACK_RUN;SHOWCASE" ${ARGN})
  if(IMG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "lpc_image(${name}): unknown arguments ${IMG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT IMG_SOURCES)
    set(IMG_SOURCES main.cpp)
  endif()
  if(NOT IMG_CHIP)
    set(IMG_CHIP lpc_chip_8xx)
  endif()
  if(NOT IMG_CHIP MATCHES "^lpc_chip_8xx(_215)?$")
    message(FATAL_ERROR "lpc_image(${name}): CHIP must be lpc_chip_8xx or lpc_chip_8xx_215")
  endif()
  if(NOT DEFINED IMG_STACK_RESERVE)
    set(IMG_STACK_RESERVE ${LPC_DEFAULT_STACK_RESERVE})
  endif()
  if(IMG_TEST)
    set(dir ${CMAKE_BINARY_DIR}/tests/${name})
    set(kind test)
  else()
    set(dir ${CMAKE_BINARY_DIR}/${name})
    set(kind image)
    if(NOT IMG_BOARD)
      set(IMG_BOARD ${name})
    endif()
  endif()
  if(NOT IMG_BOARD)
    set(IMG_BOARD -)
  endif()
  if(NOT IMG_FLASH_GOAL)
    set(IMG_FLASH_GOAL -)
  elseif(NOT IMG_FLASH_GOAL MATCHES "^[0-9]+$")
    message(FATAL_ERROR "lpc_image(${name}): FLASH_GOAL must be a number of bytes")
  endif()
  if(NOT IMG_STACK_RUN)
    if(IMG_TEST)
      set(IMG_STACK_RUN -)
    else()
      set(IMG_STACK_RUN --for 3s)
    endif()
  endif()
  list(JOIN IMG_STACK_RUN " " stack_run)
  set(show_title -)
  set(show_run -)
  if(IMG_SHOWCASE)
    list(POP_FRONT IMG_SHOWCASE show_title)
    list(JOIN IMG_SHOWCASE " " show_run)
    if(NOT show_run)
      set(show_run -)
    endif()
  endif()
  if("${stack_run}${show_title}${show_run}" MATCHES "\t|\n")
    message(FATAL_ERROR "lpc_image(${name}): STACK_RUN and SHOWCASE must not hold tabs or line breaks")
  endif()
  set_property(GLOBAL APPEND PROPERTY LPC_IMAGE_MANIFEST_LINES
    "${name}\t${kind}\t${IMG_BOARD}\t${IMG_FLASH_GOAL}\t${dir}/${name}.elf\t${stack_run}\t${show_title}\t${show_run}")
  get_property(deferred GLOBAL PROPERTY LPC_IMAGE_MANIFEST_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY LPC_IMAGE_MANIFEST_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lpc_write_manifest)
  endif()

  set(sources ${IMG_SOURCES}
    ${LPC_FIRMWARE_DIR}/common/cr_startup_lpc8xx.cpp
    ${LPC_FIRMWARE_DIR}/common/sysinit.cpp)
  foreach(module IN LISTS IMG_MODULES)
    if(NOT EXISTS ${LPC_FIRMWARE_DIR}/common/${module}.cpp)
      message(FATAL_ERROR "lpc_image(${name}): no module common/${module}.cpp")
    endif()
    list(APPEND sources ${LPC_FIRMWARE_DIR}/common/${module}.cpp)
  endforeach()

  # The objects, compiled once for both links.
  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${LPC_FIRMWARE_DIR}/common)
  target_link_libraries(${name}_objects PRIVATE ${IMG_CHIP})  # its include path and definitions
  target_compile_options(${name}_objects PRIVATE ${LPC_COMPILE_OPTIONS})
  target_compile_definitions(${name}_objects PRIVATE ${IMG_DEFINES})

  # libgcc last and only for what the chip layer does not provide; no C library at all.
  # The reset handler calls SystemInit and main from assembly, which LTO cannot see: -u keeps
  # them as if an ordinary object called them.
  set(link_options
    ${LPC_CODEGEN_OPTIONS}
    -nostartfiles -nostdlib
    -Wl,-u,SystemInit -Wl,-u,main
    -Wl,--gc-sections
    -Wl,--orphan-handling=error
    -Wl,--no-warn-rwx-segments)
  # A test-only image leaves what it measured in globals that only the simulator's tests read:
  # exported, LTO keeps every global as its source defines it (and both links alike).
  if(IMG_TEST AND LPC_LTO)
    list(APPEND link_options -Wl,--export-dynamic)
  endif()

  # First link: one flash region without limits, for the size of every kept input section.
  add_executable(${name}_layout $<TARGET_OBJECTS:${name}_objects>)
  set_target_properties(${name}_layout PROPERTIES
    OUTPUT_NAME ${name}.layout
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS "${LPC_LINKER_SCRIPTS}")
  target_link_libraries(${name}_layout PRIVATE ${IMG_CHIP} gcc)
  # With LTO it keeps the object code generation made (<name>.layout.elf.ltrans0.ltrans.o), for
  # the alignment of each section. It is linked without debug information (-g0): code
  # generation is the same with and without it, and with it the saved temporaries include the
  # debug sections of each archive member, kept beside the archive that every image shares,
  # where the layout links of two images running at once take each other's.
  target_link_options(${name}_layout PRIVATE ${link_options} $<$<BOOL:${LPC_LTO}>:-save-temps -g0>
    -T${LPC_FIRMWARE_DIR}/lpc810_layout.ld
    -L${LPC_FIRMWARE_DIR}/layout -L${LPC_FIRMWARE_DIR}
    -Wl,-Map=${dir}/${name}.layout.map)

  # What fills flash below the CRP word. In a folder of its own: ld looks for an INCLUDEd script
  # in the working directory first, which for some generators (Unix Makefiles) is the folder of
  # the CMakeLists.txt, where another image of that folder would find this one's.
  set(low ${dir}/link/lpc810_low.ld)
  add_custom_command(
    OUTPUT ${low}
    COMMAND ${CMAKE_COMMAND} -DMAP=${dir}/${name}.layout.map -DREADELF=${LPC_READELF}
            -DOUT=${low} -P ${LPC_PACK_LOW}
    DEPENDS ${name}_layout ${LPC_PACK_LOW}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    VERBATIM)

  # The image.
  add_executable(${name} $<TARGET_OBJECTS:${name}_objects> ${low})
  set_target_properties(${name} PROPERTIES
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    LINK_DEPENDS "${LPC_LINKER_SCRIPTS};${low}")
  target_link_libraries(${name} PRIVATE ${IMG_CHIP} gcc)
  target_link_options(${name} PRIVATE ${link_options}
    -T${LPC_FIRMWARE_DIR}/lpc810.ld
    -L${dir}/link -L${LPC_FIRMWARE_DIR}
    -Wl,--defsym=__stack_reserve=${IMG_STACK_RESERVE}
    -Wl,-Map=${dir}/${name}.map)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND sh ${LPC_IMAGE_FINISH} ${LPC_OBJCOPY} ${LPC_READELF} $<TARGET_FILE:${name}>
            $<TARGET_OBJECTS:${name}_objects> $<TARGET_FILE:${IMG_CHIP}>
    BYPRODUCTS ${dir}/${name}.bin ${dir}/${name}.hex
    VERBATIM COMMAND_EXPAND_LISTS)
endfunction()
