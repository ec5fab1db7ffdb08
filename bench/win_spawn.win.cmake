# Dispatch latency while WinSpawn waits, beside the 200 ms polling loop.
# Run with bench/win_spawn.sh.
add_executable(win_spawn_bench ${CMAKE_CURRENT_LIST_DIR}/win_spawn_bench.cpp)
target_link_libraries(win_spawn_bench PRIVATE test_support)
add_dependencies(win_spawn_bench setupaid spawn_sleep)
