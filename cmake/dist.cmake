# The package for installer authors, dist/setupaid-<version>/ and a zip of it:
# the DLL, its header and module definition, an import library for MinGW and
# one for MSVC linkers, the NSIS include and the documents. Built with
# everything else, and checked by the tests below.
#
# Run as a script (cmake -DDIST_ROOT=DIR -DPROJECT_VERSION=X.Y.Z -P dist.cmake),
# this file checks the package's file list instead.

set(SETUPAID_DIST_NAME setupaid-${PROJECT_VERSION})
# Every file of the folder; the zip holds the same under the folder's name.
set(SETUPAID_DIST_FILES
  LICENSE
  README.md
  docs/exports.md
  icons.png
  libsetupaid.dll.a
  setupaid.def
  setupaid.dll
  setupaid.h
  setupaid.lib
  setupaid.nsh
)

if(CMAKE_SCRIPT_MODE_FILE)
  # The folder holds exactly the package's files, and the zip the same.
  set(_dir ${DIST_ROOT}/${SETUPAID_DIST_NAME})
  set(_zip ${_dir}.zip)
  set(_expected ${SETUPAID_DIST_FILES} docs)
  list(SORT _expected)
  file(GLOB_RECURSE _found LIST_DIRECTORIES true RELATIVE ${_dir} ${_dir}/*)
  list(SORT _found)
  if(NOT _found STREQUAL _expected)
    message(FATAL_ERROR "${_dir} holds\n  ${_found}\ninstead of\n  ${_expected}")
  endif()

  set(_expected ${SETUPAID_DIST_FILES})
  list(TRANSFORM _expected PREPEND ${SETUPAID_DIST_NAME}/)
  list(SORT _expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${_zip}
                  OUTPUT_VARIABLE _listing RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "cannot list ${_zip}: ${_status}")
  endif()
  string(STRIP "${_listing}" _listing)
  string(REPLACE "\n" ";" _listed "${_listing}")
  list(SORT _listed)
  if(NOT _listed STREQUAL _expected)
    message(FATAL_ERROR "${_zip} lists\n  ${_listed}\ninstead of\n  ${_expected}")
  endif()
  return()
endif()

set(_dist_root ${CMAKE_BINARY_DIR}/dist)
set(_dist_dir ${_dist_root}/${SETUPAID_DIST_NAME})
set(_dist_zip ${_dist_root}/${SETUPAID_DIST_NAME}.zip)
set(_def ${CMAKE_SOURCE_DIR}/exports/setupaid.def)
set(_copied
  ${CMAKE_SOURCE_DIR}/LICENSE
  ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/icons.png
  ${CMAKE_SOURCE_DIR}/exports/setupaid.h
  ${_def}
  ${CMAKE_SOURCE_DIR}/integrations/nsis/setupaid.nsh
)
set(_docs ${CMAKE_SOURCE_DIR}/docs/exports.md)
set(_outputs ${SETUPAID_DIST_FILES})
list(TRANSFORM _outputs PREPEND ${_dist_dir}/)
set(_zip_entries ${SETUPAID_DIST_FILES})
list(TRANSFORM _zip_entries PREPEND ${SETUPAID_DIST_NAME}/)

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)
endif()

add_custom_command(
  OUTPUT ${_dist_zip} ${_outputs}
  # Made anew, so that nothing stale stays in the folder.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_dist_dir} ${_dist_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_dist_dir}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:setupaid> ${_copied} ${_dist_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${_docs} ${_dist_dir}/docs
  # The import libraries. The .def names each export with its stdcall
  # decoration, so each library defines what a 32-bit C or C++ compiler asks
  # for: _direxist@4 (a jump through the import slot, for a plain call) and
  # __imp__direxist@4 (the slot itself, for a dllimport call); -k makes the
  # import entry behind them name the plain "direxist" that the DLL exports.
  # dlltool writes the long import format either way: an archive of small
  # objects, one per export (its jump, its slot, its name), a head holding
  # the import directory entry and a tail holding the name "setupaid.dll".
  # MSVC's linker reads that format as well as its own short one, which
  # dlltool does not write. The two files differ only in the head's and
  # tail's symbols, which dlltool names after the library's file
  # (__head_libsetupaid_dll_a, __head_setupaid_lib); so each is made in the
  # folder under its bare name, since a path given to -l would go into them.
  COMMAND ${CMAKE_COMMAND} -E chdir ${_dist_dir}
          ${CMAKE_DLLTOOL} -m i386 -k -d ${_def} -l libsetupaid.dll.a
  COMMAND ${CMAKE_COMMAND} -E chdir ${_dist_dir}
          ${CMAKE_DLLTOOL} -m i386 -k -d ${_def} -l setupaid.lib
  # A fixed time for every entry; the zip writes it as local time, so in UTC.
  COMMAND ${CMAKE_COMMAND} -E chdir ${_dist_root} ${CMAKE_COMMAND} -E env TZ=UTC
          ${CMAKE_COMMAND} -E tar cf ${_dist_zip} --format=zip
          "--mtime=2026-01-01 00:00:00 UTC" -- ${_zip_entries}
  DEPENDS setupaid ${_copied} ${_docs} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Packing ${SETUPAID_DIST_NAME}"
  VERBATIM)
add_custom_target(dist ALL DEPENDS ${_dist_zip})

add_test(NAME dist.files
  COMMAND ${CMAKE_COMMAND} -DDIST_ROOT=${_dist_root} -DPROJECT_VERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_LIST_FILE})

# Two programs built as an installer author builds one: from the packaged
# header and one packaged import library each, run with the packaged DLL
# beside them and nothing else of ours.
foreach(_kind mingw msvc)
  if(_kind STREQUAL mingw)
    set(_implib libsetupaid.dll.a)
  else()
    set(_implib setupaid.lib)
  endif()
  set(_name package_link_${_kind})
  set(_dir ${CMAKE_BINARY_DIR}/package-test/${_kind})
  add_executable(${_name} ${CMAKE_SOURCE_DIR}/tests/package/link_import_test.c)
  set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_dir})
  target_include_directories(${_name} PRIVATE ${_dist_dir})
  target_link_libraries(${_name} PRIVATE ${_dist_dir}/${_implib})
  add_dependencies(${_name} dist)
  add_custom_command(TARGET ${_name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${_dist_dir}/setupaid.dll ${_dir}
    VERBATIM)
  add_test(NAME wine.${_name} COMMAND ${_name} WORKING_DIRECTORY ${_dir})
  set_tests_properties(wine.${_name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endforeach()
