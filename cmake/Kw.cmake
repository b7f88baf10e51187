# Build conventions shared by every folder.
#
# Deliverables (shared libraries, modules, programs) are built side by side into one installation
# folder, ${KW_HOME_DIR}, and find each other there through RPATH $ORIGIN. Test programs are built
# into ${KW_TEST_DIR} and find the installation folder through the environment variable KW_HOME.

set(KW_HOME_DIR ${CMAKE_BINARY_DIR}/home)
set(KW_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(KW_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${KW_HOME_DIR} ${KW_TEST_DIR} ${KW_GENERATED_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/KwVersion.h.in ${KW_GENERATED_DIR}/KwVersion.h @ONLY)

set(KW_MODULE_LIST ${CMAKE_BINARY_DIR}/registered-modules.txt)

include(GoogleTest)

# Include folders. Every header is included by its path from the top of the tree
# ("Platform/Com/Com.h"), but no target sees the whole tree: a target sees the folders it declares
# and those that the targets it links declare public. Each declared folder gets an include root of
# its own below ${KW_INCLUDE_ROOTS_DIR} holding only that folder, as a link, so an include of a
# folder that a target neither declares nor links fails to build.
set(KW_INCLUDE_ROOTS_DIR ${CMAKE_BINARY_DIR}/include-roots)

# kw_include_folders(TARGET PUBLIC|PRIVATE|INTERFACE FOLDER...): TARGET may include the headers of
# each FOLDER (a path from the top of the tree); with PUBLIC or INTERFACE, so may what links it.
function(kw_include_folders target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "." key "${folder}")
    set(root ${KW_INCLUDE_ROOTS_DIR}/${key})
    if(NOT IS_SYMLINK ${root}/${folder})
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()

# The folder of the calling CMakeLists.txt, as a path from the top of the tree.
function(_kw_this_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# kw_registers_modules(TARGET): TARGET registers every module of ${KW_MODULE_LIST} (a test program
# that lays out an installation), so building it builds them all.
function(kw_registers_modules target)
  set_property(GLOBAL APPEND PROPERTY KW_MODULE_LIST_USERS ${target})
endfunction()

# Writes ${KW_MODULE_LIST}: the modules to register, one file name a line, and makes the targets
# of kw_registers_modules depend on them. Called once at the end of the top-level CMakeLists.txt.
function(kw_write_module_list)
  get_property(modules GLOBAL PROPERTY KW_REGISTERED_MODULES)
  list(JOIN modules "\n" text)
  file(GENERATE OUTPUT ${KW_MODULE_LIST} CONTENT "${text}\n")
  list(TRANSFORM modules REPLACE "\\.so$" "")
  get_property(users GLOBAL PROPERTY KW_MODULE_LIST_USERS)
  foreach(user IN LISTS users)
    add_dependencies(${user} ${modules})
  endforeach()
endfunction()

# Called once at the end of the top-level CMakeLists.txt. In every test program, a definition
# that names a file of the build tree (NAME="$<TARGET_FILE:target>", or NAME="PATH" with PATH
# below the build folder) becomes NAME=KW_BUILD_PATH("the path below the build folder"), found
# when the test runs (Platform/System/tests/TreePaths.h): compiled tests then hold no path of
# their clone, and a compiler cache serves another clone on the machine.
function(kw_resolve_test_paths)
  get_property(tests GLOBAL PROPERTY KW_TEST_TARGETS)
  foreach(test IN LISTS tests)
    get_target_property(definitions ${test} COMPILE_DEFINITIONS)
    set(resolved "")
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z0-9_]+)=\"(.*)\"$")
        set(name ${CMAKE_MATCH_1})
        set(value ${CMAKE_MATCH_2})
        string(FIND "${value}" "${CMAKE_BINARY_DIR}/" inBuildTree)
        if(value MATCHES "^\\$<TARGET_FILE:" OR inBuildTree EQUAL 0)
          set(definition
            "${name}=KW_BUILD_PATH(\"$<PATH:RELATIVE_PATH,${value},${CMAKE_BINARY_DIR}>\")")
        endif()
      endif()
      list(APPEND resolved "${definition}")
    endforeach()
    set_property(TARGET ${test} PROPERTY COMPILE_DEFINITIONS "${resolved}")
  endforeach()
endfunction()

# Adds each listed folder that has a CMakeLists.txt.
function(kw_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Every deliverable exports its product version (the project version) as the C symbol
# KwProductVersion (Platform/Registry/ModuleVersion.h).
function(_kw_deliverable target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${KW_HOME_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${KW_HOME_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  target_link_libraries(${target} PRIVATE KwModuleVersion)
  set_property(GLOBAL APPEND PROPERTY KW_DELIVERABLES ${target})
endfunction()

# The target "installation": every deliverable and nothing else (no test program), what
# scripts/serve builds. Called once at the end of the top-level CMakeLists.txt.
function(kw_add_installation_target)
  get_property(deliverables GLOBAL PROPERTY KW_DELIVERABLES)
  add_custom_target(installation DEPENDS ${deliverables})
endfunction()

# A library links every symbol it uses; not in the fuzz build, whose sanitizer and coverage
# run-times are the harness program's.
function(_kw_no_undefined target)
  if(NOT KW_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# kw_shared_library(NAME [FOLDERS folder...] SOURCES...): a shared library that other deliverables
# link (libNAME.so). Its headers are those of FOLDERS, by default the calling folder.
function(kw_shared_library name)
  cmake_parse_arguments(L "" "" "FOLDERS" ${ARGN})
  add_library(${name} SHARED ${L_UNPARSED_ARGUMENTS})
  if(NOT L_FOLDERS)
    _kw_this_folder(L_FOLDERS)
  endif()
  kw_include_folders(${name} PUBLIC ${L_FOLDERS})
  _kw_deliverable(${name})
  _kw_no_undefined(${name})
endfunction()

# kw_module(NAME [REGISTER] SOURCES...): a module loaded by path (NAME.so, no "lib" prefix). Only
# its entry points are exported; everything else is hidden. REGISTER marks a COM module that
# kwregsvr registers when the installation is laid out (listed in ${KW_MODULE_LIST}).
function(kw_module name)
  cmake_parse_arguments(M "REGISTER" "" "" ${ARGN})
  add_library(${name} MODULE ${M_UNPARSED_ARGUMENTS})
  _kw_this_folder(folder)
  kw_include_folders(${name} PRIVATE ${folder})
  if(M_REGISTER)
    set_property(GLOBAL APPEND PROPERTY KW_REGISTERED_MODULES ${name}.so)
  endif()
  _kw_deliverable(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  _kw_no_undefined(${name})
endfunction()

# kw_program(NAME SOURCES...): a program of the installation.
function(kw_program name)
  add_executable(${name} ${ARGN})
  _kw_this_folder(folder)
  kw_include_folders(${name} PRIVATE ${folder})
  _kw_deliverable(${name})
  target_link_options(${name} PRIVATE -Wl,--export-dynamic-symbol=KwProductVersion)
endfunction()

# How long ctest lets a test run that starts LibreOffice: above the converter's own limit (two
# minutes a conversion) for the conversions one test makes in turn.
set(KW_LIBREOFFICE_TEST_TIMEOUT 900)

# kw_test(NAME SOURCES... [LIBS libs...] [LABELS label] [LIBREOFFICE_TESTS filter]
#         [SERIAL_TESTS filter]): one
# GoogleTest program per folder, its tests under one label (ctest -L label).
# Each test case becomes its own CTest test, so ctest -j runs them in parallel. The tests that
# start LibreOffice (LIBREOFFICE_TESTS, a GoogleTest filter of positive patterns) hold the lock
# "libreoffice", so that ctest runs them one at a time (side by side, each with conversions of
# its own, they overrun on a small machine), with KW_LIBREOFFICE_TEST_TIMEOUT. The tests that
# measure a process's memory (SERIAL_TESTS) run alone, as other tests' load changes the figure.
# KW_SOURCE_DIR, KW_TEST_DATA_DIR (the folder's tests/data) and the path definitions that the
# folder adds (see kw_resolve_test_paths) are found when the test runs.
function(kw_test name)
  cmake_parse_arguments(T "" "LABELS;LIBREOFFICE_TESTS;SERIAL_TESTS" "SOURCES;LIBS" ${ARGN})
  set(T_LABEL ${T_LABELS})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  # A folder's tests see the folder they test.
  _kw_this_folder(folder)
  string(REGEX REPLACE "/tests$" "" folder ${folder})
  kw_include_folders(${name} PRIVATE ${folder})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KW_TEST_DIR}
    BUILD_RPATH "${KW_HOME_DIR}")
  set_property(GLOBAL APPEND PROPERTY KW_TEST_TARGETS ${name})
  # The folder's test data: tests/data beside the tests, wherever kw_test is called from.
  get_filename_component(here ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(here STREQUAL "tests")
    set(data_dir ${CMAKE_CURRENT_SOURCE_DIR}/data)
  else()
    set(data_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
  endif()
  file(RELATIVE_PATH data_dir ${PROJECT_SOURCE_DIR} ${data_dir})
  file(RELATIVE_PATH build_to_source ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -include Platform/System/tests/TreePaths.h)
  target_compile_definitions(${name} PRIVATE
    KW_BUILD_TO_SOURCE="${build_to_source}"
    "KW_SOURCE_DIR=KW_SOURCE_PATH(\"\")"
    "KW_TEST_DATA_DIR=KW_SOURCE_PATH(\"${data_dir}\")")
  set(common_properties LABELS "${T_LABEL}" ENVIRONMENT "KW_HOME=${KW_HOME_DIR}")
  set(set_apart ${T_LIBREOFFICE_TESTS} ${T_SERIAL_TESTS})
  list(JOIN set_apart ":" set_apart)
  if(set_apart)
    set(others_filter TEST_FILTER "-${set_apart}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${others_filter}
    PROPERTIES ${common_properties})
  if(T_LIBREOFFICE_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${T_LIBREOFFICE_TESTS}"
      PROPERTIES ${common_properties}
        RESOURCE_LOCK libreoffice
        TIMEOUT ${KW_LIBREOFFICE_TEST_TIMEOUT})
  endif()
  if(T_SERIAL_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${T_SERIAL_TESTS}"
      PROPERTIES ${common_properties} RUN_SERIAL TRUE)
  endif()
endfunction()

# The fuzz build (KW_FUZZ, the fuzz preset): the harnesses are built into ${KW_FUZZ_DIR}.
set(KW_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)

# kw_add_fuzz_harnesses(): the calling folder's fuzz/ folder, in the fuzz build only.
macro(kw_add_fuzz_harnesses)
  if(KW_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt)
    add_subdirectory(fuzz)
  endif()
endmacro()

# kw_fuzzer(NAME SOURCES... [LIBS libs...] [MODULES targets...]): a libFuzzer harness of the reader
# in the folder above, which it sees. MODULES are modules it loads by path: each is built first
# and its path is the definition <TARGET>_MODULE ("KWIMPORT_TGA_MODULE"). Its seeds are the
# reader's test fixtures and the files it names (fuzz/README).
function(kw_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;MODULES" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS}
    ${CMAKE_SOURCE_DIR}/Interfaces/testing/FuzzSanitizerOptions.cpp)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/Interfaces/testing/FuzzSanitizerOptions.cpp PROPERTY
    COMPILE_DEFINITIONS KW_UBSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/scripts/fuzz-ubsan.supp")
  _kw_this_folder(folder)
  string(REGEX REPLACE "/fuzz$" "" folder ${folder})
  kw_include_folders(${name} PRIVATE ${folder})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(module IN LISTS F_MODULES)
    string(TOUPPER ${module} key)
    target_compile_definitions(${name} PRIVATE ${key}_MODULE="$<TARGET_FILE:${module}>")
    add_dependencies(${name} ${module})
  endforeach()
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${KW_FUZZ_DIR}
    BUILD_RPATH "${KW_HOME_DIR}")
  set_property(GLOBAL APPEND PROPERTY KW_FUZZERS ${name})
endfunction()

# The target "fuzzers": every harness (none outside the fuzz build). Called once at the end of
# the top-level CMakeLists.txt.
function(kw_add_fuzzers_target)
  if(KW_FUZZ)
    get_property(fuzzers GLOBAL PROPERTY KW_FUZZERS)
    add_custom_target(fuzzers DEPENDS ${fuzzers})
  endif()
endfunction()
