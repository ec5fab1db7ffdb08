# Wall time of UpdateUsersPrefsJsKV over 1,000 and 10,000 generated profiles.
# Run with bench/profile_walk.sh.
add_executable(profile_walk_bench ${CMAKE_CURRENT_LIST_DIR}/profile_walk_bench.cpp)
target_include_directories(profile_walk_bench PRIVATE ${CMAKE_SOURCE_DIR})
# The tests' file helpers; the benchmark uses none of GoogleTest itself.
target_link_libraries(profile_walk_bench PRIVATE test_support)
add_dependencies(profile_walk_bench setupaid kvstore_standin)
