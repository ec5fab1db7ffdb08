# Time and memory of GetMailPath on a large prefs.js, and of the path probes
# on a large directory. Run with bench/mail_path.sh.
add_executable(mail_path_bench ${CMAKE_CURRENT_LIST_DIR}/mail_path_bench.cpp)
target_link_libraries(mail_path_bench PRIVATE test_support)
add_dependencies(mail_path_bench setupaid)
