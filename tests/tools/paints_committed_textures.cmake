# Runs make_textures into an empty folder and compares each file it paints
# with the one of the same name in data/.
# Usage: cmake -D MAKE_TEXTURES=... -D DATA_DIR=... -D OUTPUT_DIR=... -P this file
file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})
execute_process(COMMAND ${MAKE_TEXTURES} ${OUTPUT_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_textures failed: ${status}")
endif()

file(GLOB painted RELATIVE ${OUTPUT_DIR} ${OUTPUT_DIR}/*)
file(GLOB committed RELATIVE ${DATA_DIR} ${DATA_DIR}/*.tga)
list(SORT painted)
list(SORT committed)
if(NOT painted STREQUAL committed)
  message(FATAL_ERROR "make_textures painted [${painted}], data/ holds [${committed}]")
endif()
foreach(name IN LISTS painted)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT_DIR}/${name} ${DATA_DIR}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${name} differs from data/${name}: paint data/ again (the textures target)")
  endif()
endforeach()
message(STATUS "make_textures painted ${painted}, each the same as in data/")
