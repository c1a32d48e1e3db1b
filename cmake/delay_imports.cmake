# Delay-import libraries for the system DLLs that Windows does not always take
# from its system folder (those outside its KnownDLLs): linked against one of
# these, a program loads the DLL on its first call into it, not at start. The
# Windows entry restricts the DLL search to the system folder before that, so
# a DLL planted beside the executable under one of these names is never
# loaded; imports resolved at start would search the executable's folder
# first.
#
#   updater_delay_import(NAME)   defines the imported library
#                                updater_delayed_NAME, made from mingw-w64's
#                                import library libNAME.a
find_program(UPDATER_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool dlltool REQUIRED)

function(updater_delay_import name)
  find_library(import_library_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
  set(folder ${CMAKE_BINARY_DIR}/delay-imports)
  set(library ${folder}/lib${name}_delay.a)
  if(NOT EXISTS ${library} OR ${import_library_${name}} IS_NEWER_THAN ${library})
    # The exports, as the import library names them (__imp_<name>).
    execute_process(COMMAND ${CMAKE_NM} ${import_library_${name}} OUTPUT_VARIABLE symbols
                    COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]* I __imp_[^\n]*" lines "${symbols}")
    set(exports "")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".* I __imp_" "" export "${line}")
      string(APPEND exports "${export}\n")
    endforeach()
    file(MAKE_DIRECTORY ${folder})
    file(WRITE ${folder}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}")
    # dlltool names the library's symbols after the output path: a relative
    # one keeps the build folder out of the program.
    execute_process(COMMAND ${UPDATER_DLLTOOL} --input-def ${name}.def --dllname ${name}.dll
                            --output-delaylib lib${name}_delay.a
                    WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(updater_delayed_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(updater_delayed_${name} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()

foreach(name IN ITEMS bcrypt comctl32 crypt32)
  updater_delay_import(${name})
endforeach()
