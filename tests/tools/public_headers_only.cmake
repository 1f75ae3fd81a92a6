# Compiles two small files with a tool's include path, as the tool is
# compiled: one that includes every public header must compile, and one
# that includes an internal header of the library must not, because the
# header is not found. So the tool can only be built against the headers
# that the library installs.
#
#   cmake -D CXX=... -D INCLUDE_PATH_FILE=... -D PROBE_DIR=... -P public_headers_only.cmake
#
# INCLUDE_PATH_FILE holds the tool's include folders, one a line.
file(STRINGS ${INCLUDE_PATH_FILE} folders)
set(flags)
foreach(folder IN LISTS folders)
  list(APPEND flags -I${folder})
endforeach()
file(MAKE_DIRECTORY ${PROBE_DIR})

# The headers the tools include: the C core, its C++ face, and the demo's
# loader for tgacheck --texture.
file(WRITE ${PROBE_DIR}/public.cpp
  "#include <targa/targa.h>\n#include <targa/pixels.h>\n#include <targa/decoder.h>\n"
  "#include <targa/encoder.h>\n#include <targa/image.h>\n")
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${PROBE_DIR}/public.cpp
  RESULT_VARIABLE public_result ERROR_VARIABLE public_errors)
if(NOT public_result EQUAL 0)
  message(FATAL_ERROR "the public headers do not compile with the include path ${folders}:\n${public_errors}")
endif()

# One header of each stage that tgacheck once included.
foreach(internal bytes/buffer.h bytes/replacing_file.h format/format.h packets/packets.h)
  file(WRITE ${PROBE_DIR}/internal.cpp "#include \"${internal}\"\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${PROBE_DIR}/internal.cpp
    RESULT_VARIABLE internal_result ERROR_VARIABLE internal_errors)
  if(internal_result EQUAL 0)
    message(FATAL_ERROR "the internal header ${internal} compiles with the include path ${folders}")
  endif()
  string(FIND "${internal_errors}" "${internal}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "including ${internal} failed for another reason than a missing header:\n${internal_errors}")
  endif()
endforeach()
message(STATUS "The include path (${folders}) holds the public headers and no internal one")
