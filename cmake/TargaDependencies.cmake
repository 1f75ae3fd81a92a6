# Looks for every package that the parts switched on need, all at once, and
# stops with one message naming each one missing: its Debian package and the
# switch that leaves out the part that needs it. So a configure on a machine
# that lacks several packages says so in one run, not one run a package.
#
# The searches run here, in the top-level directory, so their imported
# targets (OpenGL::GL, GLUT::GLUT, GTest::gtest, ...) and found paths serve
# every part below. The library itself needs none of them.

set(targa_missing_packages)

# Notes a missing dependency: what it is, its Debian package, and the parts
# (with their switches) that need it.
function(targa_missing what package switches)
  set(parts)
  foreach(switch IN LISTS switches)
    list(APPEND parts "-D${switch}=OFF")
  endforeach()
  list(JOIN parts " or " leave_out)
  set(entry "${what}: install ${package}, or configure with ${leave_out}")
  set(targa_missing_packages ${targa_missing_packages} "${entry}" PARENT_SCOPE)
endfunction()

# stb is wanted by the tools (stb_image_write.h for their PNG writer,
# stb_image.h for tgaconvert's BMP, GIF and PSD reader), by the tests and by
# the benchmarks (stb_image.h).
if(TARGA_BUILD_TOOLS)
  find_path(STB_IMAGE_WRITE_INCLUDE_DIR stb_image_write.h PATH_SUFFIXES stb)
  if(NOT STB_IMAGE_WRITE_INCLUDE_DIR)
    targa_missing("stb_image_write.h (the tools' PNG writer)" libstb-dev "TARGA_BUILD_TOOLS")
  endif()
endif()
if(TARGA_BUILD_TOOLS OR TARGA_BUILD_TESTS OR TARGA_BUILD_BENCH)
  find_path(STB_IMAGE_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb)
  if(NOT STB_IMAGE_INCLUDE_DIR)
    set(switches)
    foreach(switch TARGA_BUILD_TOOLS TARGA_BUILD_TESTS TARGA_BUILD_BENCH)
      if(${switch})
        list(APPEND switches ${switch})
      endif()
    endforeach()
    targa_missing("stb_image.h (tgaconvert's BMP, GIF and PSD reader, and the tests' and the benchmarks' PNG reader)" libstb-dev
      "${switches}")
  endif()
endif()

# tgaconvert's PNG reader and writer (libspng, found by pkg-config) and its
# JPEG reader (libjpeg-turbo, through its libjpeg interface).
if(TARGA_BUILD_TOOLS)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SPNG QUIET IMPORTED_TARGET GLOBAL spng)
  endif()
  if(NOT PKG_CONFIG_FOUND)
    targa_missing("pkg-config (to find libspng for tgaconvert)" pkgconf "TARGA_BUILD_TOOLS")
  elseif(NOT SPNG_FOUND)
    targa_missing("libspng (tgaconvert's PNG reader and writer)" libspng-dev "TARGA_BUILD_TOOLS")
  endif()
  find_package(JPEG QUIET)
  if(NOT TARGET JPEG::JPEG)
    targa_missing("libjpeg (tgaconvert's JPEG reader)" libjpeg62-turbo-dev "TARGA_BUILD_TOOLS")
  endif()
endif()

if(TARGA_BUILD_DEMO)
  find_package(OpenGL QUIET COMPONENTS OpenGL)
  if(NOT TARGET OpenGL::GL)
    targa_missing("OpenGL (the demo)" libgl1-mesa-dev "TARGA_BUILD_DEMO")
  endif()
  if(NOT TARGET OpenGL::GLU)
    targa_missing("GLU (the demo)" libglu1-mesa-dev "TARGA_BUILD_DEMO")
  endif()
  find_package(GLUT QUIET)
  if(NOT TARGET GLUT::GLUT)
    targa_missing("GLUT (the demo)" freeglut3-dev "TARGA_BUILD_DEMO")
  endif()
endif()

if(TARGA_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT TARGET GTest::gtest)
    targa_missing("GoogleTest (the tests)" libgtest-dev "TARGA_BUILD_TESTS")
  endif()
  if(TARGA_BUILD_DEMO)
    find_package(X11 QUIET)
    if(NOT TARGET X11::X11)
      targa_missing("Xlib (the demo's window tests)" libx11-dev "TARGA_BUILD_TESTS;TARGA_BUILD_DEMO")
    endif()
  endif()
endif()

if(TARGA_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT TARGET benchmark::benchmark)
    targa_missing("Google Benchmark (the benchmarks)" libbenchmark-dev "TARGA_BUILD_BENCH")
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SDL2_IMAGE QUIET IMPORTED_TARGET GLOBAL SDL2_image)
  endif()
  if(NOT PKG_CONFIG_FOUND)
    targa_missing("pkg-config (to find SDL2_image for the benchmarks)" pkgconf "TARGA_BUILD_BENCH")
  elseif(NOT SDL2_IMAGE_FOUND)
    targa_missing("SDL2_image (the benchmarks)" libsdl2-image-dev "TARGA_BUILD_BENCH")
  endif()
  find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h)
  find_library(FREEIMAGE_LIBRARY freeimage)
  if(NOT FREEIMAGE_INCLUDE_DIR OR NOT FREEIMAGE_LIBRARY)
    targa_missing("FreeImage (the benchmarks)" libfreeimage-dev "TARGA_BUILD_BENCH")
  endif()
endif()

if(targa_missing_packages)
  list(LENGTH targa_missing_packages count)
  list(JOIN targa_missing_packages "\n  " text)
  message(FATAL_ERROR "${count} package(s) that the parts switched on need are missing:\n  ${text}\n"
    "(scripts/install-deps installs them all. The presets need: 'library' a C++17 compiler and libstb-dev; "
    "'dev' every group of scripts/install-deps; 'sanitize' the groups demo and test.)")
endif()
