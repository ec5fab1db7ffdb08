# The native side of bench/search_replace.sh: the portable core on the same
# rewrite, and a runner that measures a command's time and peak memory.
add_executable(search_replace_native ${CMAKE_CURRENT_LIST_DIR}/search_replace_native.cpp)
target_link_libraries(search_replace_native PRIVATE setupaid_core)
add_executable(bench_run ${CMAKE_CURRENT_LIST_DIR}/bench_run.cpp)
