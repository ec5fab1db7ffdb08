# The cost of the file layer's retries, before and after, and the time a call
# takes under a hold. Run with bench/busy_machine.sh.
add_executable(busy_machine_host ${CMAKE_CURRENT_LIST_DIR}/busy_machine_host.cpp)
target_include_directories(busy_machine_host PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(busy_machine_host setupaid file_holder)
