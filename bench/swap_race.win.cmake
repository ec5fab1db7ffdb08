# The swap race of an elevated edit, through a given DLL. Run with
# bench/swap_race.sh.
add_executable(swap_race_bench ${CMAKE_CURRENT_LIST_DIR}/swap_race_bench.cpp)
target_include_directories(swap_race_bench PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(swap_race_bench PRIVATE test_support)
add_dependencies(swap_race_bench setupaid)
