# Chooses the code and constants that fill an image's flash below the CRP word at 0x2FC.
#
#   cmake -DMAP=<first link's map> -DREADELF=<readelf> -DOUT=<lpc810_low.ld> -P lpc-pack-low.cmake
#
# The first link (lpc810_layout.ld) puts every kept input section into one .text output section;
# its map gives each one's size, address and file. This script packs them first-fit, largest
# first, into the space from the start of .text to 0x2FC, honouring each section's alignment as
# the linker will lay them out in that order, and writes the chosen ones as input section
# patterns. Whatever is left goes above the CRP word. The first-fit leaves below 0x2FC only a
# gap smaller than every section placed above.
#
# The patterns name sections by their own names (-ffunction-sections, -fdata-sections: one
# section per function and object, named after it), not by file: with link-time optimisation
# the code comes from temporary objects whose names differ from one link to the next. A name
# that several input sections share (libgcc's .text) is qualified by its file when that file is
# a lasting one (an archive member, an object of the build), and stays above otherwise.
#
# A section's alignment is read from its object (the first link keeps the object that LTO's
# code generation made). Should an object be gone, the alignment is taken as the largest power
# of two (at most 8) that divides the section's address in the first link: never less than the
# real alignment (up to 8), so the packing never underestimates the padding the real link
# inserts. A section aligned to more than 8 would make the real link overflow FLASH_LO and
# fail, never misplace anything.

set(limit 764)  # 0x2FC

file(READ "${MAP}" map)
string(REGEX MATCH "\n\\.text +0x([0-9a-f]+) +0x[0-9a-f]+\n(( [^\n]*)?\n)*" block "${map}")
if(NOT block)
  message(FATAL_ERROR "${MAP}: no .text output section")
endif()
math(EXPR start "0x${CMAKE_MATCH_1}")

# Input sections: " .name" then, on the same or the next line, address, size and file.
string(REGEX MATCHALL "\n (\\.[^ \n]+)[ \n]+0x[0-9a-f]+ +0x[0-9a-f]+ [^\n]+" entries "${block}")
set(files "")
set(candidates "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\n (\\.[^ \n]+)[ \n]+0x([0-9a-f]+) +0x([0-9a-f]+) ([^\n]+)" _ "${entry}")
  set(section "${CMAKE_MATCH_1}")
  math(EXPR address "0x${CMAKE_MATCH_2}")
  math(EXPR size "0x${CMAKE_MATCH_3}")
  string(STRIP "${CMAKE_MATCH_4}" file)
  string(MD5 nkey "${section}")
  if(DEFINED "count_${nkey}")
    math(EXPR "count_${nkey}" "${count_${nkey}} + 1")
  else()
    set("count_${nkey}" 1)
  endif()
  if(size EQUAL 0)
    continue()
  endif()
  # Upper bound of the alignment from the address: its largest power-of-two divisor, at most 8.
  set(bound 8)
  foreach(a 1 2 4)
    math(EXPR rest "${address} % (${a} * 2)")
    if(NOT rest EQUAL 0)
      set(bound ${a})
      break()
    endif()
  endforeach()
  string(MD5 key "${file}|${section}")
  set("bound_${key}" ${bound})
  if(file MATCHES "[ ;\"]")
    message(FATAL_ERROR "${MAP}: cannot name ${file} in a linker script")
  endif()
  # Zero-padded sizes so that a natural sort puts the largest first.
  string(LENGTH "${size}" digits)
  math(EXPR pad "8 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  list(APPEND candidates "${zeros}${size}|${section}|${file}")
  string(REGEX REPLACE "\\(.*\\)$" "" container "${file}")
  get_filename_component(absolute "${container}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(EXISTS "${absolute}")
    list(APPEND files "${container}")
  endif()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT candidates COMPARE NATURAL ORDER DESCENDING)

# Alignment of every section of the input files ("File: lib.a(member)" heads each archive member).
foreach(container IN LISTS files)
  execute_process(COMMAND "${READELF}" -S -W "${container}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${container}")
  endif()
  set(current "${container}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^File: (.*)$")
      set(current "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ +\\[ *[0-9]+\\] ([^ ]+) +[A-Z_]+ +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ +[A-Za-z]* +[0-9]+ +[0-9]+ +([0-9]+)$")
      set(alignment "${CMAKE_MATCH_2}")
      string(MD5 key "${current}|${CMAKE_MATCH_1}")
      set("align_${key}" "${alignment}")
    endif()
  endforeach()
endforeach()

set(dot ${start})
set(patterns "")
foreach(candidate IN LISTS candidates)
  string(REPLACE "|" ";" fields "${candidate}")
  list(GET fields 0 size)
  list(GET fields 1 section)
  list(GET fields 2 file)
  math(EXPR size "${size}")  # drops the padding zeros
  string(MD5 key "${file}|${section}")
  set(align "${align_${key}}")
  if(align STREQUAL "")
    set(align "${bound_${key}}")
  elseif(align LESS 1)
    set(align 1)
  endif()
  # The pattern: the section's own name, or with its file when the name is shared.
  string(MD5 nkey "${section}")
  string(REGEX REPLACE "\\(.*\\)$" "" container "${file}")
  get_filename_component(container "${container}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(count_${nkey} EQUAL 1)
    set(pattern "*(${section})")
  elseif(EXISTS "${container}" AND NOT file MATCHES "ltrans")
    # An archive member is named archive:member in a linker script.
    string(REGEX REPLACE "^(.*)\\((.*)\\)$" "\\1:\\2" name "${file}")
    set(pattern "${name}(${section})")
  else()
    continue()
  endif()
  math(EXPR at "(${dot} + ${align} - 1) / ${align} * ${align}")
  math(EXPR end "${at} + ${size}")
  if(end LESS_EQUAL limit)
    set(dot ${end})
    string(APPEND patterns "${pattern}\n")
  endif()
endforeach()

math(EXPR gap "${limit} - ${dot}")
file(WRITE "${OUT}.tmp" "/* Generated from ${MAP}: what fills flash below the CRP word (${gap} bytes left). */\n${patterns}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
