# Editor processes appending to one file at once through a given DLL, timed,
# with the lines they lost counted. Run with bench/edit_lock.sh.
add_executable(edit_lock_bench ${CMAKE_CURRENT_LIST_DIR}/edit_lock_bench.cpp)
target_include_directories(edit_lock_bench PRIVATE ${CMAKE_SOURCE_DIR})
# The tests' process and file helpers; the benchmark uses none of GoogleTest itself.
target_link_libraries(edit_lock_bench PRIVATE test_support)
add_dependencies(edit_lock_bench line_appender)
