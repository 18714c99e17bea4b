# Proves a layer boundary: compiles a one-line file that includes INCLUDE with exactly the
# compiler command the build uses for SOURCE (a file of the layer), taken from the build's
# compile_commands.json, and checks that it compiles (EXPECT pass) or fails because the header
# is not there to be found (EXPECT fail: any other failure fails the check too).
#
#   cmake -DDB=... -DSIM=<sim dir> -DSOURCE=... -DINCLUDE=board/board.h -DEXPECT=fail -DPROBE=...
#         -P layer-check.cmake
#
# With -DSCAN=<dir> instead, checks that no source under it climbs out of its layer with a
# relative include ("../board/board.h"), which the include directories cannot stop.
if(SCAN)
  file(GLOB_RECURSE files ${SCAN}/*.h ${SCAN}/*.cpp)
  set(bad "")
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
    if(lines)
      list(APPEND bad "${f}: ${lines}")
    endif()
  endforeach()
  if(bad)
    list(JOIN bad "\n" text)
    message(FATAL_ERROR "relative includes out of a layer:\n${text}")
  endif()
  return()
endif()

# A header that does not exist anywhere would "fail" for the wrong reason.
if(NOT EXISTS ${SIM}/${INCLUDE})
  message(FATAL_ERROR "${INCLUDE} is not a header of the simulator (${SIM})")
endif()

file(READ ${DB} db)
string(JSON n LENGTH "${db}")
math(EXPR last "${n} - 1")
set(cmd "")
foreach(i RANGE ${last})
  string(JSON file GET "${db}" ${i} file)
  if(file STREQUAL SOURCE)
    string(JSON cmd GET "${db}" ${i} command)
    string(JSON dir GET "${db}" ${i} directory)
    break()
  endif()
endforeach()
if(cmd STREQUAL "")
  message(FATAL_ERROR "${SOURCE} is not in ${DB}")
endif()

# The same command on the probe, writing nothing: no object, no dependency file.
separate_arguments(args UNIX_COMMAND "${cmd}")
set(probeArgs "")
set(skip FALSE)
foreach(a ${args})
  if(skip)
    set(skip FALSE)
  elseif(a MATCHES "^-(o|MF|MT|MQ)$")
    set(skip TRUE)
  elseif(a MATCHES "^-(c|MD|MMD)$" OR a STREQUAL SOURCE)
  else()
    list(APPEND probeArgs "${a}")
  endif()
endforeach()
file(WRITE ${PROBE} "#include \"${INCLUDE}\"\n")
execute_process(COMMAND ${probeArgs} -fsyntax-only ${PROBE}
  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "including ${INCLUDE} in the context of ${SOURCE} should compile:\n${out}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "${INCLUDE} compiled in the context of ${SOURCE}: the layer sees it")
elseif(NOT out MATCHES "${INCLUDE}: No such file or directory")
  message(FATAL_ERROR "the probe failed, but not for want of ${INCLUDE}:\n${out}")
endif()
