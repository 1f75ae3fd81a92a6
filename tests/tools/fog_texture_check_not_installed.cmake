# fog_texture_check is the demo's, built beside it and never installed:
# the tools folder's install script, which names every file it installs,
# must not name it (and must name tgacheck, so that the script read is the
# one that installs the tools).
#
#   cmake -D INSTALL_SCRIPT=BUILD/tools/cmake_install.cmake -P fog_texture_check_not_installed.cmake
file(READ ${INSTALL_SCRIPT} script)
string(FIND "${script}" "tgacheck" tgacheck_at)
if(tgacheck_at EQUAL -1)
  message(FATAL_ERROR "${INSTALL_SCRIPT} does not install tgacheck: not the tools' install script")
endif()
string(FIND "${script}" "fog_texture_check" checker_at)
if(NOT checker_at EQUAL -1)
  message(FATAL_ERROR "${INSTALL_SCRIPT} installs fog_texture_check, which is the demo's")
endif()
message(STATUS "fog_texture_check is not installed")
