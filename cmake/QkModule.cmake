include(GoogleTest)

# qk_add_test(<name> SOURCES <files...> [LIBS <libs...>] [LABELS <labels...>])
# A GoogleTest executable registered with CTest. Label "unit" runs in the
# sanitizer build as well; "e2e" tests start built programs.
function(qk_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

# Add every <module>/tests folder below the current one that has a CMakeLists.txt.
function(qk_add_test_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child}/tests AND EXISTS ${child}/tests/CMakeLists.txt)
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${child})
      add_subdirectory(${child}/tests ${CMAKE_CURRENT_BINARY_DIR}/${rel}-tests)
    endif()
  endforeach()
endfunction()

# Adds every child folder of the current one that has a CMakeLists.txt.
function(qk_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qk_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>])
# With QK_FUZZ (clang), a libFuzzer target; otherwise nothing is built.
# Each fuzzer may keep seed inputs in a corpus/ folder beside its source.
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(qk_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QK_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(fuzzers ${name})
endfunction()

# qk_add_com_server(<name> SOURCES <files...> [LIBS <libs...>])
# An in-process COM server: a shared library "<name>.dll" in bin/, found by
# its Windows name. Only its QK_COM_EXPORT functions are visible, so its
# object count and statics are its own.
function(qk_add_com_server name)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${S_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".dll" NO_SONAME ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE qkplatform ${S_LIBS})
endfunction()

# qk_add_resources(<target> <file.rc> [MODULE <Name.dll>] [INCLUDES <folders...>] [INCLUDED])
# Compiles a resource script with qkrc into C++ added to the target: its
# dialogs, menus, strings, icons and bitmaps are registered at start for the
# program, or with MODULE for the library of that Windows name compiled into
# it. Headers the script includes are found beside it, then in INCLUDES.
# INCLUDED: a source of the target includes "<target>_<stem>_rc.cpp" instead
# (a static library's registration is linked only when something of its
# object file is used).
function(qk_add_resources target script)
  cmake_parse_arguments(R "INCLUDED" "MODULE" "INCLUDES" ${ARGN})
  get_filename_component(input ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_rc.cpp)
  set(args ${input} ${output} --depfile ${output}.d)
  if(R_MODULE)
    list(APPEND args --module ${R_MODULE})
  endif()
  foreach(dir ${R_INCLUDES})
    get_filename_component(abs ${dir} ABSOLUTE)
    list(APPEND args -I ${abs})
  endforeach()
  add_custom_command(OUTPUT ${output}
    COMMAND qkrc ${args}
    DEPENDS qkrc ${input}
    DEPFILE ${output}.d
    COMMENT "qkrc ${script}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
  if(R_INCLUDED)
    set_source_files_properties(${output} PROPERTIES HEADER_FILE_ONLY ON)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()
