# Helpers that give every library, program and test of Korvex the same settings.

# korvex_library(name SOURCES... [LIBS ...]): the static library of one subsystem folder.
function(korvex_library name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${K_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS} ${KORVEX_NO_EXCEPTIONS})
  target_link_libraries(${name} PUBLIC ${K_LIBS})
endfunction()

# korvex_program(name [CONSOLE] SOURCES... [LIBS ...]): a program with a wmain or wWinMain entry.
function(korvex_program name)
  cmake_parse_arguments(K "CONSOLE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS} ${KORVEX_NO_EXCEPTIONS})
  target_link_options(${name} PRIVATE -municode)
  if(NOT K_CONSOLE)
    target_link_options(${name} PRIVATE -mwindows)
  endif()
  target_link_libraries(${name} PRIVATE ${K_LIBS})
endfunction()

# korvex_test(name SOURCES... [LIBS ...]): a GoogleTest program whose cases CTest runs under Wine.
function(korvex_test name)
  if(NOT KORVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${K_LIBS} korvex_testsupport GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()
