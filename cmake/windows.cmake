# The DLL, its host tool and the tests that run under Wine.

# Nothing of the compiler's runtime may be needed beside the DLL or the tests.
set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_compile_options(-Wall -Wextra -Wno-cast-function-type)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

set(SETUPAID_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The prefix's kind, for tools/wine-run and tools/wine-prefix: win64 for
# the 64-bit build.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  file(WRITE ${SETUPAID_WINEPREFIX}.arch "win64\n")
else()
  file(WRITE ${SETUPAID_WINEPREFIX}.arch "win32\n")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run ${SETUPAID_WINEPREFIX})
# Each width's tests and their prefix fixture are named after its Wine, so
# that one ctest run holds both: wine.* (win32) and wine64.* (win64).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SETUPAID_WINE wine64)
else()
  set(SETUPAID_WINE wine)
endif()

# Every export lives beside the rules it serves; the frame only adds DllMain
# and the module definition.
file(GLOB SETUPAID_WIN_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/exports/*.cpp
  ${CMAKE_SOURCE_DIR}/guard/*.cpp
  ${CMAKE_SOURCE_DIR}/fileio/*.cpp
  ${CMAKE_SOURCE_DIR}/textfile/*.cpp
  ${CMAKE_SOURCE_DIR}/profiles/*.cpp
  ${CMAKE_SOURCE_DIR}/registry/*.cpp
  ${CMAKE_SOURCE_DIR}/process/*.cpp
  ${CMAKE_SOURCE_DIR}/sampling/*.cpp
  ${CMAKE_SOURCE_DIR}/msi/*.cpp
  ${CMAKE_SOURCE_DIR}/journal/*.cpp
  ${CMAKE_SOURCE_DIR}/rollback/*.cpp
  ${CMAKE_SOURCE_DIR}/trace/*.cpp
  ${CMAKE_SOURCE_DIR}/uithread/*.cpp
)
# The core reaches the DLL through setupaid_core_dll, not a second time here.
list(TRANSFORM SETUPAID_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/ OUTPUT_VARIABLE _core_paths)
list(REMOVE_ITEM SETUPAID_WIN_SOURCES ${_core_paths})

# The DLL links no exception runtime: with it, the static unwinder registers
# the DLL's frame tables at load and leaves its lock's handle behind at every
# unload. So the DLL and its own copy of the core build without exceptions and
# RTTI; the tests, tools and fixtures keep them, and link setupaid_core.
set(_no_exceptions -fno-exceptions -fno-rtti)
# Two clean builds in any two directories give the same DLL byte for byte:
# the tree's paths (in __FILE__ and any debug information) are written
# relative, and the link writes no time into the image.
set(_fixed_paths -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
# A small DLL: each function and datum in its own section, so that the link
# keeps only what is used, and no unwind tables, which nothing reads without
# exceptions. Everything is compiled for size: the rewrite's scans are SSE2
# code either way, and its 60 MB benchmark under Wine took the same time with
# the rules at -Os as at -O3 (about 150 ms), while -O3 made the DLL larger
# than 64 KB once the rules served UTF-16 files too.
# The debug information (-g changes no code) goes into setupaid.dll.debug.
set(_small -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -g)
set(_dll_core_sources ${SETUPAID_CORE_SOURCES})
# The in-memory edit returns std::string and is for the tests alone.
list(REMOVE_ITEM _dll_core_sources textfile/line_edit_memory.cpp)
add_library(setupaid_core_dll STATIC ${_dll_core_sources})
target_include_directories(setupaid_core_dll PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(setupaid_core_dll PRIVATE ${_no_exceptions} ${_fixed_paths} ${_small} -Os)

add_library(setupaid SHARED ${SETUPAID_WIN_SOURCES} ${CMAKE_SOURCE_DIR}/exports/setupaid.def)
set_target_properties(setupaid PROPERTIES PREFIX "" OUTPUT_NAME setupaid)
# The .def names each export with its stdcall decoration; --kill-at exports
# the plain name.
target_link_options(setupaid PRIVATE -Wl,--kill-at -Wl,--no-insert-timestamp -Wl,--gc-sections)
target_compile_options(setupaid PRIVATE ${_no_exceptions} ${_fixed_paths} ${_small} -Os)
target_link_libraries(setupaid PRIVATE setupaid_core_dll)
target_include_directories(setupaid PRIVATE ${CMAKE_SOURCE_DIR})
# The DLL in bin/ is the one the package ships: stripped, with its debug
# information moved into setupaid.dll.debug beside it, which the DLL names
# (with its CRC) in a GNU debug link for debuggers to find. objcopy and strip
# write the time into the PE header unless SOURCE_DATE_EPOCH gives one: 0, as
# the link writes.
set(_no_time ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
add_custom_command(TARGET setupaid POST_BUILD
  COMMAND ${_no_time} ${CMAKE_OBJCOPY} --only-keep-debug setupaid.dll setupaid.dll.debug
  COMMAND ${_no_time} ${CMAKE_STRIP} --strip-all setupaid.dll
  COMMAND ${_no_time} ${CMAKE_OBJCOPY} --add-gnu-debuglink=setupaid.dll.debug setupaid.dll
  WORKING_DIRECTORY $<TARGET_FILE_DIR:setupaid>
  VERBATIM)

# The 32-bit tree makes the package, which carries both DLLs: it builds the
# 64-bit half from the same sources in x64/, a tree of its own with the
# x86_64 toolchain, whose tests join this tree's ctest run.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SETUPAID_PACKAGE ON)
  set(SETUPAID_X64_DIR ${CMAKE_BINARY_DIR}/x64)
  set(SETUPAID_OTHER_WIDTH_DIR ${SETUPAID_X64_DIR})
  include(ExternalProject)
  # What the package takes from it first; the rest (its tests and
  # fixtures) is built after, by setupaid_x64_rest.
  set(_x64_parts setupaid setupaid_call kvstore_standin)
  # With make, the 64-bit tree's make shares this one's jobs (-j), instead of
  # building one file at a time.
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(_x64_build_parts $(MAKE) ${_x64_parts})
    set(_x64_build_all $(MAKE))
  else()
    set(_x64_build_parts ${CMAKE_COMMAND} --build . --target ${_x64_parts})
    set(_x64_build_all ${CMAKE_COMMAND} --build .)
  endif()
  ExternalProject_Add(setupaid_x64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${SETUPAID_X64_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-x86_64.cmake
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DSETUPAID_OTHER_WIDTH_DIR=${CMAKE_BINARY_DIR}
    BUILD_COMMAND ${_x64_build_parts}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${SETUPAID_X64_DIR}/bin/setupaid.dll ${SETUPAID_X64_DIR}/bin/setupaid.dll.debug
                     ${SETUPAID_X64_DIR}/bin/setupaid-call.exe ${SETUPAID_X64_DIR}/kvstore/kvstore32.dll
                     ${SETUPAID_X64_DIR}/kvstore/kvfile32.dll
    USES_TERMINAL_BUILD OFF)
  add_custom_target(setupaid_x64_rest ALL
    COMMAND ${_x64_build_all}
    WORKING_DIRECTORY ${SETUPAID_X64_DIR}
    DEPENDS setupaid_x64
    VERBATIM)
  file(WRITE ${CMAKE_BINARY_DIR}/x64-tests.cmake "subdirs(\"${SETUPAID_X64_DIR}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/x64-tests.cmake)
else()
  set(SETUPAID_PACKAGE OFF)
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/resources/CMakeLists.txt)
  add_subdirectory(resources)
endif()
add_subdirectory(tools)
# The package, before the tests, whose example installer takes its DLL.
if(SETUPAID_PACKAGE)
  include(cmake/dist.cmake)
endif()
# Each prefix's server has two slots for the tests that run in it, in
# wine-servers.json, which the test command hands ctest as its resource
# file: a test takes one, and one that must have its
# server to itself takes both. So a test that reads the system's handle table
# waits only for the tests of its own prefix, and the other width's go on.
# A test that runs programs in both prefixes (SETUPAID_SERVER_BOTH) takes a
# slot of each server, so that no handle table reader of either width runs
# beside it: a server that crashes ends the programs it serves with exit
# status 0, as if they had succeeded.
# Called at the end of each directory that adds tests.
file(WRITE ${CMAKE_BINARY_DIR}/wine-servers.json [=[
{
  "version": {"major": 1, "minor": 0},
  "local": [{"wine_server": [{"id": "0", "slots": 2}],
             "wine64_server": [{"id": "0", "slots": 2}]}]
}
]=])
function(setupaid_server_slots)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  get_property(_alone GLOBAL PROPERTY SETUPAID_SERVER_ALONE)
  get_property(_both GLOBAL PROPERTY SETUPAID_SERVER_BOTH)
  foreach(_test IN LISTS _tests)
    if(_test IN_LIST _both)
      set_tests_properties(${_test} PROPERTIES RESOURCE_GROUPS "wine_server:1,wine64_server:1")
    elseif(_test MATCHES "^(wine|wine64)\\.")
      set(_slots 1)
      if(_test IN_LIST _alone)
        set(_slots 2)
      endif()
      set_tests_properties(${_test} PROPERTIES RESOURCE_GROUPS "${CMAKE_MATCH_1}_server:${_slots}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL setupaid_server_slots)
add_subdirectory(tests)
# Benchmarks: each bench/*.win.cmake adds its own programs (built, not run by
# the tests).
file(GLOB _bench_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.win.cmake)
foreach(_f IN LISTS _bench_files)
  include(${_f})
endforeach()
