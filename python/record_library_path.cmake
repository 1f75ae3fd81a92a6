# Run by cmake --install, after the Python package's files: writes
# targa/_library_path.py, which holds the absolute path of the library as
# installed (without DESTDIR, which is where the files are put, not where
# they will be run from). Set by the install code before it: targa_python_dir,
# targa_library_dir (each relative to the prefix or absolute) and
# targa_soname.
foreach(part python library)
  if(IS_ABSOLUTE "${targa_${part}_dir}")
    set(targa_${part}_path "${targa_${part}_dir}")
  else()
    set(targa_${part}_path "${CMAKE_INSTALL_PREFIX}/${targa_${part}_dir}")
  endif()
endforeach()
set(targa_library "${targa_library_path}/${targa_soname}")
string(REPLACE "\\" "\\\\" targa_library_literal "${targa_library}")
string(REPLACE "\"" "\\\"" targa_library_literal "${targa_library_literal}")

set(targa_record "$ENV{DESTDIR}${targa_python_path}/targa/_library_path.py")
message(STATUS "Installing: ${targa_record}")
file(WRITE "${targa_record}"
  "# Written by cmake --install: the shared library this package was installed with.\n"
  "LIBRARY_PATH = \"${targa_library_literal}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${targa_record}")
