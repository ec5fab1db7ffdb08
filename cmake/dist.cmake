# The package for installer authors, dist/setupaid-<version>/ and a zip of it:
# the 32-bit and the 64-bit DLL (each signed when the build is configured to
# sign) with its debug information, module definition, an import library for
# MinGW and one for MSVC linkers and its host tool, in x86/ and x64/; the
# one header, the NSIS and Inno Setup includes and their example installers; the stand-in
# version registry library of each width, for trying the profile walk; the
# documents and SHA256SUMS. Built with everything else, and checked by the
# tests below.
#
# Run as a script, this file packs the folder and its zip
#   cmake -DDIST_STEP=pack -DDIST_INPUTS=FILE -P dist.cmake
# (FILE is the pack-inputs.cmake that the build writes), or checks the
# package's file list
#   cmake -DDIST_ROOT=DIR -DPROJECT_VERSION=X.Y.Z -P dist.cmake

if(DIST_STEP STREQUAL "pack")
  include(${DIST_INPUTS})
endif()
set(SETUPAID_DIST_NAME setupaid-${PROJECT_VERSION})
# The two widths, by their folder in the package.
set(SETUPAID_DIST_ARCHS x86 x64)
# What each width's folder holds, the same names in both.
set(SETUPAID_DIST_ARCH_FILES
  libsetupaid.dll.a
  setupaid-call.exe
  setupaid.def
  setupaid.dll
  setupaid.dll.debug
  setupaid.lib
)
# Every file of the folder, in the zip's order; the zip holds the same under
# the folder's name, and SHA256SUMS every other one.
set(SETUPAID_DIST_FILES
  CHANGELOG.md
  LICENSE
  README.md
  SHA256SUMS
  docs/exports.md
  example.nsi
  failure-example.nsi
  icons.png
  inno/example.iss
  inno/failure-example.iss
  inno/setupaid.iss
  msi/build-msi.sh
  msi/example.wxs
  msi/setupaid.wxi
  setupaid.h
  setupaid.nsh
)
foreach(_arch IN LISTS SETUPAID_DIST_ARCHS)
  foreach(_file IN LISTS SETUPAID_DIST_ARCH_FILES)
    list(APPEND SETUPAID_DIST_FILES ${_arch}/${_file})
  endforeach()
endforeach()
list(APPEND SETUPAID_DIST_FILES stand-in/README.md)
foreach(_arch IN LISTS SETUPAID_DIST_ARCHS)
  list(APPEND SETUPAID_DIST_FILES stand-in/${_arch}/kvfile32.dll stand-in/${_arch}/kvstore32.dll)
endforeach()
# The package's files that are copied from the tree: source=name in the package.
set(SETUPAID_DIST_SOURCES
  CHANGELOG.md=CHANGELOG.md
  LICENSE=LICENSE
  package/README.md=README.md
  docs/exports.md=docs/exports.md
  integrations/nsis/example.nsi=example.nsi
  integrations/nsis/failure-example.nsi=failure-example.nsi
  icons.png=icons.png
  exports/setupaid.def=x86/setupaid.def
  exports/setupaid.h=setupaid.h
  integrations/nsis/setupaid.nsh=setupaid.nsh
  integrations/inno/setupaid.iss=inno/setupaid.iss
  integrations/inno/example.iss=inno/example.iss
  integrations/inno/failure-example.iss=inno/failure-example.iss
  integrations/msi/setupaid.wxi=msi/setupaid.wxi
  integrations/msi/example.wxs=msi/example.wxs
  integrations/msi/build-msi.sh=msi/build-msi.sh
  package/stand-in.md=stand-in/README.md
)
# The time of every zip entry: 2026-01-01 00:00:00 UTC.
set(SETUPAID_DIST_EPOCH 1767225600)

# Runs a command in a directory; when it fails, the build stops with what it
# printed. Nothing is printed otherwise.
function(_dist_run dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(GET ARGN 0 program)
    message(FATAL_ERROR "${program} failed (${status}):\n${out}")
  endif()
endfunction()

if(DIST_STEP STREQUAL "pack")
  set(_dir ${DIST_ROOT}/${SETUPAID_DIST_NAME})
  # Made anew, so that nothing stale stays in the folder.
  file(REMOVE_RECURSE ${_dir} ${_dir}.zip)
  file(MAKE_DIRECTORY ${_dir}/docs ${_dir}/stand-in/x86 ${_dir}/stand-in/x64)
  foreach(_pair IN LISTS SETUPAID_DIST_SOURCES)
    string(REPLACE "=" ";" _pair ${_pair})
    list(GET _pair 0 _from)
    list(GET _pair 1 _to)
    configure_file(${DIST_SOURCE_DIR}/${_from} ${_dir}/${_to} COPYONLY)
  endforeach()
  # The package's CHANGELOG names its version with the release date; the
  # tree's heading of the version being made, and the note under it, give way
  # to that.
  file(READ ${_dir}/CHANGELOG.md _changes)
  string(REPLACE
    "## ${PROJECT_VERSION}\n\nNot yet released: what comes before the release goes into this section.\n"
    "## ${PROJECT_VERSION} (${SETUPAID_RELEASE_DATE})\n" _changes "${_changes}")
  file(WRITE ${_dir}/CHANGELOG.md "${_changes}")

  # The package's README says whether the package is signed: of its two
  # statements, marked for the signed and the unsigned package, the one
  # that holds stays, without its marks.
  if(DIST_SIGN_CERT)
    set(_other unsigned)
  else()
    set(_other signed)
  endif()
  file(READ ${_dir}/README.md _readme)
  string(REGEX REPLACE "<!-- if ${_other} -->\n[^<]*<!-- end -->\n" "" _readme "${_readme}")
  string(REGEX REPLACE "<!-- (if signed|if unsigned|end) -->\n" "" _readme "${_readme}")
  file(WRITE ${_dir}/README.md "${_readme}")

  # A 64-bit build has no stdcall decoration: its module definition names
  # the plain exports.
  file(READ ${_dir}/x86/setupaid.def _def)
  string(REGEX REPLACE "@[0-9]+ @" " @" _def "${_def}")
  string(REPLACE "; Each entry names the stdcall symbol (name@bytes of arguments); the linker's\n; --kill-at exports it undecorated.\n" "" _def "${_def}")
  file(WRITE ${_dir}/x64/setupaid.def "${_def}")

  # strip writes the time into the PE header unless SOURCE_DATE_EPOCH gives
  # one: 0, as the link writes.
  set(ENV{SOURCE_DATE_EPOCH} 0)
  foreach(_arch IN LISTS SETUPAID_DIST_ARCHS)
    set(_to ${_dir}/${_arch})
    configure_file(${DIST_DLL_${_arch}}.debug ${_to}/setupaid.dll.debug COPYONLY)
    _dist_run(${_to} ${DIST_STRIP_${_arch}} --strip-all -o setupaid-call.exe ${DIST_CALL_${_arch}})
    # The stand-in is a test fixture, built without a fixed time: stripped
    # here, it has none and no symbols.
    foreach(_standin IN LISTS DIST_STANDIN_${_arch})
      get_filename_component(_name ${_standin} NAME)
      _dist_run(${_dir} ${DIST_STRIP_${_arch}} --strip-all -o stand-in/${_arch}/${_name} ${_standin})
    endforeach()

    # Signed straight from the build tree's DLL into the package. osslsigncode
    # reads the key and its passphrase where they are; neither is copied, and
    # what it prints stays unshown unless it fails.
    if(DIST_SIGN_CERT)
      set(_sign ${DIST_OSSLSIGNCODE} sign -h sha256 -certs ${DIST_SIGN_CERT} -key ${DIST_SIGN_KEY})
      if(DIST_SIGN_PASS_FILE)
        list(APPEND _sign -readpass ${DIST_SIGN_PASS_FILE})
      endif()
      _dist_run(${_to} ${_sign} -in ${DIST_DLL_${_arch}} -out setupaid.dll)
      message(STATUS "${_arch}/setupaid.dll is signed (Authenticode, SHA-256) with ${DIST_SIGN_CERT}")
    else()
      configure_file(${DIST_DLL_${_arch}} ${_to}/setupaid.dll COPYONLY)
      message(STATUS "${_arch}/setupaid.dll is unsigned (configure with -DSETUPAID_SIGN_CERT=FILE"
                     " -DSETUPAID_SIGN_KEY=FILE to sign it)")
    endif()

    # The import libraries, both from the packaged module definition. The
    # x86 one names each export with its stdcall decoration, so each library
    # defines what a 32-bit C or C++ compiler asks for: _direxist@4 (a jump
    # through the import slot, for a plain call) and __imp__direxist@4 (the
    # slot itself, for a dllimport call); -k makes the import entry behind
    # them name the plain "direxist" that the DLL exports. The x64 one names
    # the plain exports, which is what a 64-bit compiler asks for.
    # MinGW's dlltool writes the long import format: an archive of small
    # objects, one per export (its jump, its slot, its name), a head holding
    # the import directory entry and a tail holding the name "setupaid.dll".
    # It names the head's and tail's symbols after the library's file, so it
    # is given the bare name, since a path would go into them.
    _dist_run(${_to} ${DIST_DLLTOOL_${_arch}} -m ${DIST_MACHINE_${_arch}} -k -d setupaid.def
              -l libsetupaid.dll.a)
    # llvm-dlltool writes the short import format of MSVC's lib.exe: one small
    # entry per export, from which the linker makes the jump and the slot
    # itself. MSVC-style linkers need it for the /SAFESEH that is their
    # default for 32-bit images; MinGW's linker reads it as well.
    _dist_run(${_to} ${DIST_LLVM_DLLTOOL} -m ${DIST_MACHINE_${_arch}} -k -d setupaid.def
              -l setupaid.lib)
  endforeach()

  # The checksums, in the format that sha256sum -c reads, of every file but
  # their own, taken after signing.
  set(_sums "")
  foreach(_file IN LISTS SETUPAID_DIST_FILES)
    if(NOT _file STREQUAL "SHA256SUMS")
      file(SHA256 ${_dir}/${_file} _hash)
      string(APPEND _sums "${_hash}  ${_file}\n")
    endif()
  endforeach()
  file(WRITE ${_dir}/SHA256SUMS "${_sums}")

  # The zip: the entries in the list's order, each with the same time and
  # mode whatever the checkout and the umask gave, and without the extra
  # fields (-X) that would carry owner ids and further times; no entries for
  # the folders (-D). zip writes the time as local time, so in UTC.
  set(_entries ${SETUPAID_DIST_FILES})
  list(TRANSFORM _entries PREPEND ${SETUPAID_DIST_NAME}/)
  list(TRANSFORM _entries PREPEND ${DIST_ROOT}/ OUTPUT_VARIABLE _paths)
  file(CHMOD ${_paths} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  _dist_run(${DIST_ROOT} touch -d @${SETUPAID_DIST_EPOCH} ${_paths})
  set(ENV{TZ} UTC)
  _dist_run(${DIST_ROOT} ${DIST_ZIP} -X -D -q ${SETUPAID_DIST_NAME}.zip ${_entries})
  # The folder's files take the time of the build again, so that they are
  # newer than what they are made from.
  _dist_run(${DIST_ROOT} touch ${_paths})
  return()
endif()

if(CMAKE_SCRIPT_MODE_FILE)
  # The folder holds exactly the package's files, and the zip the same.
  set(_dir ${DIST_ROOT}/${SETUPAID_DIST_NAME})
  set(_zip ${_dir}.zip)
  set(_expected ${SETUPAID_DIST_FILES} docs inno msi stand-in ${SETUPAID_DIST_ARCHS})
  list(TRANSFORM SETUPAID_DIST_ARCHS PREPEND stand-in/ OUTPUT_VARIABLE _standin_dirs)
  list(APPEND _expected ${_standin_dirs})
  list(SORT _expected)
  file(GLOB_RECURSE _found LIST_DIRECTORIES true RELATIVE ${_dir} ${_dir}/*)
  list(SORT _found)
  if(NOT _found STREQUAL _expected)
    message(FATAL_ERROR "${_dir} holds\n  ${_found}\ninstead of\n  ${_expected}")
  endif()

  set(_expected ${SETUPAID_DIST_FILES})
  list(TRANSFORM _expected PREPEND ${SETUPAID_DIST_NAME}/)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${_zip}
                  OUTPUT_VARIABLE _listing RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "cannot list ${_zip}: ${_status}")
  endif()
  string(STRIP "${_listing}" _listing)
  string(REPLACE "\n" ";" _listed "${_listing}")
  # In the list's order, not only the same names.
  if(NOT _listed STREQUAL _expected)
    message(FATAL_ERROR "${_zip} lists\n  ${_listed}\ninstead of\n  ${_expected}")
  endif()
  return()
endif()

set(_dist_root ${CMAKE_BINARY_DIR}/dist)
# The packaged folder; the example installer of the tests is built from its DLL.
set(SETUPAID_DIST_DIR ${_dist_root}/${SETUPAID_DIST_NAME})
set(_dist_zip ${_dist_root}/${SETUPAID_DIST_NAME}.zip)

# Signing: a PEM certificate (or chain) and its PEM key, and a file holding
# the key's passphrase when it has one. The cache keeps their paths only.
set(SETUPAID_SIGN_CERT "" CACHE FILEPATH "PEM certificate to sign setupaid.dll with")
set(SETUPAID_SIGN_KEY "" CACHE FILEPATH "PEM private key of SETUPAID_SIGN_CERT, read where it is")
set(SETUPAID_SIGN_PASS_FILE "" CACHE FILEPATH "file holding the passphrase of SETUPAID_SIGN_KEY")
set(_sign_files)
if(SETUPAID_SIGN_CERT OR SETUPAID_SIGN_KEY OR SETUPAID_SIGN_PASS_FILE)
  if(NOT SETUPAID_SIGN_CERT OR NOT SETUPAID_SIGN_KEY)
    message(FATAL_ERROR "signing needs both SETUPAID_SIGN_CERT and SETUPAID_SIGN_KEY")
  endif()
  foreach(_var SETUPAID_SIGN_CERT SETUPAID_SIGN_KEY SETUPAID_SIGN_PASS_FILE)
    if(${_var} AND NOT EXISTS ${${_var}})
      message(FATAL_ERROR "${_var}: no file ${${_var}}")
    endif()
    if(${_var})
      list(APPEND _sign_files ${${_var}})
    endif()
  endforeach()
  find_program(SETUPAID_OSSLSIGNCODE osslsigncode REQUIRED)
endif()

# Each width's tools; the x64 DLL, its host tool and its stand-in come from
# the 64-bit tree in SETUPAID_X64_DIR.
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL i686-w64-mingw32-dlltool REQUIRED)
endif()
find_program(SETUPAID_X64_STRIP x86_64-w64-mingw32-strip REQUIRED)
find_program(SETUPAID_X64_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
find_program(SETUPAID_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
find_program(SETUPAID_ZIP zip REQUIRED)
set(_x64_dll ${SETUPAID_X64_DIR}/bin/setupaid.dll)
set(_x64_call ${SETUPAID_X64_DIR}/bin/setupaid-call.exe)
set(_x64_standin ${SETUPAID_X64_DIR}/kvstore/kvfile32.dll ${SETUPAID_X64_DIR}/kvstore/kvstore32.dll)

# What the pack step reads: paths and tools, no secret.
set(_inputs ${_dist_root}/pack-inputs.cmake)
file(GENERATE OUTPUT ${_inputs} CONTENT "# What the dist step packs; written by CMake.
set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
set(SETUPAID_RELEASE_DATE [==[${SETUPAID_RELEASE_DATE}]==])
set(DIST_ROOT [==[${_dist_root}]==])
set(DIST_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])
set(DIST_DLL_x86 [==[$<TARGET_FILE:setupaid>]==])
set(DIST_CALL_x86 [==[$<TARGET_FILE:setupaid_call>]==])
set(DIST_STANDIN_x86 [==[$<TARGET_FILE:kvstore_standin_file>;$<TARGET_FILE:kvstore_standin>]==])
set(DIST_STRIP_x86 [==[${CMAKE_STRIP}]==])
set(DIST_DLLTOOL_x86 [==[${CMAKE_DLLTOOL}]==])
set(DIST_MACHINE_x86 i386)
set(DIST_DLL_x64 [==[${_x64_dll}]==])
set(DIST_CALL_x64 [==[${_x64_call}]==])
set(DIST_STANDIN_x64 [==[${_x64_standin}]==])
set(DIST_STRIP_x64 [==[${SETUPAID_X64_STRIP}]==])
set(DIST_DLLTOOL_x64 [==[${SETUPAID_X64_DLLTOOL}]==])
set(DIST_MACHINE_x64 i386:x86-64)
set(DIST_LLVM_DLLTOOL [==[${SETUPAID_LLVM_DLLTOOL}]==])
set(DIST_ZIP [==[${SETUPAID_ZIP}]==])
set(DIST_OSSLSIGNCODE [==[${SETUPAID_OSSLSIGNCODE}]==])
set(DIST_SIGN_CERT [==[${SETUPAID_SIGN_CERT}]==])
set(DIST_SIGN_KEY [==[${SETUPAID_SIGN_KEY}]==])
set(DIST_SIGN_PASS_FILE [==[${SETUPAID_SIGN_PASS_FILE}]==])
")

set(_copied)
foreach(_pair IN LISTS SETUPAID_DIST_SOURCES)
  string(REGEX REPLACE "=.*" "" _from ${_pair})
  list(APPEND _copied ${CMAKE_SOURCE_DIR}/${_from})
endforeach()
set(_outputs ${SETUPAID_DIST_FILES})
list(TRANSFORM _outputs PREPEND ${SETUPAID_DIST_DIR}/)

add_custom_command(
  OUTPUT ${_dist_zip} ${_outputs}
  COMMAND ${CMAKE_COMMAND} -DDIST_STEP=pack -DDIST_INPUTS=${_inputs} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS setupaid setupaid_call kvstore_standin kvstore_standin_file setupaid_x64 ${_x64_dll}
          ${_x64_call} ${_x64_standin} ${_copied} ${_inputs} ${_sign_files}
          ${CMAKE_CURRENT_LIST_FILE}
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
  target_include_directories(${_name} PRIVATE ${SETUPAID_DIST_DIR})
  target_link_libraries(${_name} PRIVATE ${SETUPAID_DIST_DIR}/x86/${_implib})
  add_dependencies(${_name} dist)
  add_custom_command(TARGET ${_name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${SETUPAID_DIST_DIR}/x86/setupaid.dll ${_dir}
    VERBATIM)
  add_test(NAME ${SETUPAID_WINE}.${_name} COMMAND ${_name} WORKING_DIRECTORY ${_dir})
  set_tests_properties(${SETUPAID_WINE}.${_name} PROPERTIES FIXTURES_REQUIRED ${SETUPAID_WINE} TIMEOUT 300)
endforeach()

# The package as a receiver unpacks and uses it, and the package signed in a
# scratch build tree; the MSVC import library linked by lld-link at its
# defaults; and the reference's own C code, compiled.
set(_package_tests ${CMAKE_SOURCE_DIR}/tests/package)
set(_scratch ${CMAKE_BINARY_DIR}/scratch)
set(_wine ${CMAKE_SOURCE_DIR}/tools/wine-run ${SETUPAID_WINEPREFIX})
if(SETUPAID_SIGN_CERT)
  set(_signed 1)
else()
  set(_signed 0)
endif()
add_test(NAME ${SETUPAID_WINE}.package_contents
  COMMAND ${_package_tests}/contents_test.sh ${SETUPAID_DIST_DIR} ${CMAKE_BINARY_DIR}/bin
          ${_signed} ${_scratch}/package_contents ${_wine} ${SETUPAID_X64_DIR}/bin
          ${SETUPAID_X64_DIR}/wineprefix ${CMAKE_SOURCE_DIR})
add_test(NAME ${SETUPAID_WINE}.package_signing
  COMMAND ${_package_tests}/signing_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          ${SETUPAID_DIST_NAME} ${_signed} ${_scratch}/package_signing ${_wine}
          ${SETUPAID_X64_DIR}/wineprefix)
add_test(NAME ${SETUPAID_WINE}.package_lld_link
  COMMAND ${_package_tests}/lld_link_test.sh ${SETUPAID_DIST_DIR} ${_scratch}/package_lld_link
          ${_wine} ${SETUPAID_X64_DIR}/wineprefix)
add_test(NAME ${SETUPAID_WINE}.package_c_snippets
  COMMAND ${_package_tests}/c_snippets_test.sh ${SETUPAID_DIST_DIR} ${CMAKE_C_COMPILER}
          ${CMAKE_CXX_COMPILER} ${_scratch}/package_c_snippets ${_wine})
# Those that run programs of both widths need both prefixes and a slot of
# each server (see setupaid_server_slots).
set_tests_properties(${SETUPAID_WINE}.package_contents ${SETUPAID_WINE}.package_signing ${SETUPAID_WINE}.package_lld_link
                     PROPERTIES FIXTURES_REQUIRED "wine;wine64" TIMEOUT 300)
# The example installers it runs share each prefix's Temp folder and keys
# with the NSIS tests, which check that no plug-in folder is left there.
set_tests_properties(${SETUPAID_WINE}.package_contents
                     PROPERTIES RESOURCE_LOCK "${SETUPAID_WINE}_temp;wine64_temp")
set_property(GLOBAL APPEND PROPERTY SETUPAID_SERVER_BOTH ${SETUPAID_WINE}.package_contents
             ${SETUPAID_WINE}.package_signing ${SETUPAID_WINE}.package_lld_link)
set_tests_properties(${SETUPAID_WINE}.package_c_snippets PROPERTIES FIXTURES_REQUIRED ${SETUPAID_WINE} TIMEOUT 300)
# The packaged header alone, for MinGW and MSVC targets of both widths, C and
# C++, before and after windows.h.
add_test(NAME dist.header
  COMMAND ${_package_tests}/header_test.sh ${SETUPAID_DIST_DIR} ${_scratch}/header)
# The version each packaged include states, against both DLLs' version
# resources.
add_test(NAME dist.version
  COMMAND ${_package_tests}/version_test.sh ${SETUPAID_DIST_DIR} ${_scratch}/version)
# The reference's Inno Setup declarations against the packaged header; no
# Inno Setup compiler runs here.
add_test(NAME dist.inno_declarations
  COMMAND ${_package_tests}/inno_declarations_test.sh ${SETUPAID_DIST_DIR} ${CMAKE_CXX_COMPILER}
          ${_scratch}/inno_declarations)
