# SearchReplaceFileLine timed through a given DLL on a fresh copy of a file,
# optionally under another process's hold. Run with bench/busy_machine.sh and
# bench/text_encodings.sh.
add_executable(timed_rewrite_host ${CMAKE_CURRENT_LIST_DIR}/timed_rewrite_host.cpp)
target_include_directories(timed_rewrite_host PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(timed_rewrite_host setupaid file_holder)
