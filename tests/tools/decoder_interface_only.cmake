# Compiles a tool's source against the 4.0 interface alone: a folder that
# holds only the C core (targa.h), its C++ face (pixels.h, decoder.h,
# encoder.h) and the demo's loader (image.h), with
# what those include. A tool that includes a 3.x header (read.h, writer.h,
# file.h, metadata.h) or calls what only those declare does not compile.
#
#   cmake -D CXX=... -D SOURCE=... -D HEADERS=image/include/targa -D TOOLS_DIR=... -D STB_DIRS=...
#         -D PROBE_DIR=... -P decoder_interface_only.cmake
file(REMOVE_RECURSE ${PROBE_DIR})
file(MAKE_DIRECTORY ${PROBE_DIR}/targa)
foreach(header targa.h pixels.h decoder.h encoder.h export.h image.h header.h)
  file(COPY ${HEADERS}/${header} DESTINATION ${PROBE_DIR}/targa)
endforeach()
set(flags -I${PROBE_DIR} -I${TOOLS_DIR})
foreach(folder IN LISTS STB_DIRS)
  list(APPEND flags -isystem ${folder})
endforeach()
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${flags} ${SOURCE}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile against the decoder, the encoder and the loader alone:\n${errors}")
endif()
message(STATUS "${SOURCE} compiles against the decoder, the encoder and the loader alone")
