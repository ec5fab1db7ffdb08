# The journal's cost on a 1 KB edit and a walk of 8, SETUPAID_JOURNAL set
# against unset, in one process. Run with bench/edit_journal.sh.
add_executable(edit_journal_bench ${CMAKE_CURRENT_LIST_DIR}/edit_journal_bench.cpp)
target_include_directories(edit_journal_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(edit_journal_bench PRIVATE test_support)
add_dependencies(edit_journal_bench setupaid kvstore_standin)
