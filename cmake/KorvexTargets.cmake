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
  # The program carries no debug information; it goes into NAME.exe.debug beside it
  # (found by the debugger through the program's debug link), as a Windows program's
  # goes into its PDB. Kept in the image, it is megabytes that a loader which reads
  # the image section by section (one aligned to 512 bytes cannot be mapped page by
  # page) holds in every process's memory.
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}> $<TARGET_FILE:${name}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${name}>.debug
              $<TARGET_FILE_NAME:${name}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>
      VERBATIM)
  endif()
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
