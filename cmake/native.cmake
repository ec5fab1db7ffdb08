# The portable rules, built with the host compiler and tested with the
# system's GoogleTest, optionally under sanitizers.
option(SETUPAID_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SETUPAID_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra)

find_package(GTest REQUIRED)
file(GLOB SETUPAID_PORTABLE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/portable/*_test.cpp)
foreach(_test IN LISTS SETUPAID_PORTABLE_TESTS)
  get_filename_component(_name ${_test} NAME_WE)
  add_executable(${_name} ${_test})
  target_link_libraries(${_name} PRIVATE setupaid_core GTest::gtest_main)
  add_test(NAME native.${_name} COMMAND ${_name})
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/fuzz/CMakeLists.txt)
  add_subdirectory(fuzz)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/native.cmake)
  include(${CMAKE_SOURCE_DIR}/bench/native.cmake)
endif()
