# Small edits and the walk over 8 profiles against the floor of a crash-safe
# rewrite, in one process, through given DLLs. Run with bench/small_edit.sh.
add_executable(small_edit_bench ${CMAKE_CURRENT_LIST_DIR}/small_edit_bench.cpp
                                ${CMAKE_SOURCE_DIR}/profiles/kvstore_binding.cpp)
target_include_directories(small_edit_bench PRIVATE ${CMAKE_SOURCE_DIR})
# The tests' file helpers; the benchmark uses none of GoogleTest itself.
target_link_libraries(small_edit_bench PRIVATE test_support)
add_dependencies(small_edit_bench setupaid kvstore_standin)
