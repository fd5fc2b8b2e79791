# Delay imports of the system DLLs that most runs of a program never call: the loader
# maps such a DLL at the first call of one of its functions instead of at the start.
# Under Wine user32, and shell32, ole32, oleaut32, shlwapi and wininet, which load it,
# add about 20 ms to the start of every process, and a KorvexCmd search calls none of
# them. (setupapi serves only the full volume listing.)
#
# korvex_delay_library(DLL) makes the target korvex_delay_DLL, to be linked in place of
# DLL: a delay import library that dlltool builds, at configure time, from a .def file
# of every function the toolchain's own import library names. The loader's helper
# (__delayLoadHelper2) is in the toolchain's runtime.
function(korvex_delay_library dll)
  if(TARGET korvex_delay_${dll})
    return()
  endif()
  find_library(KORVEX_IMPORT_${dll} NAMES lib${dll}.a REQUIRED NO_CACHE)
  set(folder ${CMAKE_BINARY_DIR}/delay)
  set(def ${folder}/${dll}.def)
  set(lib ${folder}/lib${dll}_delay.a)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${KORVEX_IMPORT_${dll}}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "the import library ${KORVEX_IMPORT_${dll}} cannot be read")
  endif()
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^__imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  list(JOIN imports "\n" exports)
  file(WRITE ${def}.new "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  file(COPY_FILE ${def}.new ${def} ONLY_IF_DIFFERENT)
  if(NOT EXISTS ${lib} OR ${def} IS_NEWER_THAN ${lib})
    if(NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "the toolchain has no dlltool to make delay import libraries with")
    endif()
    # Made under a work name: a library cut short by a failed run is never taken later.
    file(REMOVE ${lib})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${lib}.new --dllname ${dll}.dll
                    RESULT_VARIABLE failed)
    if(failed)
      file(REMOVE ${lib}.new)
      message(FATAL_ERROR "dlltool cannot make the delay import library of ${dll}")
    endif()
    file(RENAME ${lib}.new ${lib})
  endif()
  add_library(korvex_delay_${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(korvex_delay_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
endfunction()

foreach(dll user32 shell32 ole32 oleaut32 shlwapi wininet setupapi windowscodecs)
  korvex_delay_library(${dll})
endforeach()
