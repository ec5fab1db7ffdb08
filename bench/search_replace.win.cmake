# SearchReplaceFileLine on a 60 MB file through the DLL under Wine, beside the
# native core, sed and cp. Run with bench/search_replace.sh.
add_executable(search_replace_host ${CMAKE_CURRENT_LIST_DIR}/search_replace_host.cpp)
target_include_directories(search_replace_host PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(search_replace_host PRIVATE psapi)
add_dependencies(search_replace_host setupaid)
