# Chooses the code and constants that fill an image's flash below the CRP word at 0x2FC.
#
#   cmake -DMAP=<first link's map> -DREADELF=<readelf> -DOUT=<lpc810_low.ld> -P lpc-pack-low.cmake
#
# The first link (lpc810_layout.ld) puts every kept input section into one .text output section;
# its map gives each one's size and file. This script packs them first-fit, largest first, into
# the space from the start of .text to 0x2FC, honouring each section's alignment exactly as the
# linker will lay them out in that order, and writes the chosen ones as input section patterns.
# Whatever is left goes above the CRP word. The first-fit leaves below 0x2FC only a gap smaller
# than every section placed above.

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
  string(REGEX MATCH "\n (\\.[^ \n]+)[ \n]+0x[0-9a-f]+ +0x([0-9a-f]+) ([^\n]+)" _ "${entry}")
  set(section "${CMAKE_MATCH_1}")
  math(EXPR size "0x${CMAKE_MATCH_2}")
  string(STRIP "${CMAKE_MATCH_3}" file)
  if(size EQUAL 0)
    continue()
  endif()
  if(file MATCHES "[ ;\"]")
    message(FATAL_ERROR "${MAP}: cannot name ${file} in a linker script")
  endif()
  # Zero-padded sizes so that a natural sort puts the largest first.
  string(LENGTH "${size}" digits)
  math(EXPR pad "8 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  list(APPEND candidates "${zeros}${size}|${section}|${file}")
  string(REGEX REPLACE "\\(.*\\)$" "" container "${file}")
  list(APPEND files "${container}")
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
    message(FATAL_ERROR "no alignment known for ${section} of ${file}")
  elseif(align LESS 1)
    set(align 1)
  endif()
  math(EXPR at "(${dot} + ${align} - 1) / ${align} * ${align}")
  math(EXPR end "${at} + ${size}")
  if(end LESS_EQUAL limit)
    set(dot ${end})
    # An archive member is named archive:member in a linker script.
    string(REGEX REPLACE "^(.*)\\((.*)\\)$" "\\1:\\2" name "${file}")
    string(APPEND patterns "${name}(${section})\n")
  endif()
endforeach()

math(EXPR gap "${limit} - ${dot}")
file(WRITE "${OUT}.tmp" "/* Generated from ${MAP}: what fills flash below the CRP word (${gap} bytes left). */\n${patterns}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
