# Project-wide compile settings and the helpers every folder uses.

add_library(vantor_options INTERFACE)
target_compile_options(vantor_options INTERFACE -Wall -Wextra)
# Project headers are included by their path from the tree's top
#   #include "CoreBase/Foundation/LogSystem.h"
# but a target sees only the folders it names: its own, and those of the
# libraries it links. A folder's view is a small tree in the build folder that
# holds one link, to that folder at its path, so a header reached without
# linking its library fails to compile instead of linking by luck. (A view
# shows the folder's subfolders too; the folders with subfolders of headers
# are Platform/Modules, whose subfolders are libraries of their own, and UI,
# whose Example folder holds programs.)
function(vantor_folder_views out)
  set(_roots)
  foreach(rel ${ARGN})
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${rel})
      message(FATAL_ERROR "${rel} is not a folder of the tree")
    endif()
    string(MAKE_C_IDENTIFIER "${rel}" _id)
    set(_root ${CMAKE_BINARY_DIR}/include-views/${_id})
    set(_link ${_root}/${rel})
    # Only the link itself is removed, never what it points to.
    if(IS_SYMLINK ${_link})
      file(REMOVE ${_link})
    elseif(EXISTS ${_link})
      file(REMOVE_RECURSE ${_link})  # a view made by an earlier build: links to single headers
    endif()
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${rel} ${_link} SYMBOLIC)
    list(APPEND _roots ${_root})
  endforeach()
  set(${out} ${_roots} PARENT_SCOPE)
endfunction()

# vantor_own_folders(TARGET SCOPE [FOLDERS...]) - TARGET sees FOLDERS (by
# default the folder of the CMake file that makes it).
function(vantor_own_folders target scope)
  set(_folders ${ARGN})
  if(NOT _folders)
    file(RELATIVE_PATH _here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(_folders ${_here})
  endif()
  vantor_folder_views(_roots ${_folders})
  target_include_directories(${target} ${scope} ${_roots})
endfunction()

if(VANTOR_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(VANTOR_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(VANTOR_SANITIZE)
  message(FATAL_ERROR "VANTOR_SANITIZE must be 'address' or 'thread'")
endif()
if(VANTOR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VANTOR_FUZZ needs clang (CXX=clang++): libFuzzer is part of its runtime")
  endif()
  if(VANTOR_SANITIZE)
    message(FATAL_ERROR "VANTOR_FUZZ brings its own sanitizers: leave VANTOR_SANITIZE empty")
  endif()
  # Every library is instrumented for coverage and checked by ASan and UBSan;
  # only the fuzz targets link libFuzzer's main (vantor_fuzz_target).
  set(_san -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# vantor_library(NAME SOURCES... [DEPS ...] [FOLDERS ...]) - one static library
# per folder; FOLDERS names the folders whose headers it gives its users when
# they are not just the folder of its CMake file.
function(vantor_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS;FOLDERS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC vantor_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  vantor_own_folders(${name} PUBLIC ${A_FOLDERS})
endfunction()

# vantor_program(NAME SOURCES... [INSTALL]) - a program of ours. It knows the
# project's version as VANTOR_VERSION (its --version prints it); INSTALL puts
# it into the installed bin folder.
function(vantor_program name)
  cmake_parse_arguments(A "INSTALL" "" "" ${ARGN})
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_compile_definitions(${name} PRIVATE VANTOR_VERSION="${PROJECT_VERSION}")
  target_link_libraries(${name} PRIVATE vantor_options)
  vantor_own_folders(${name} PRIVATE)
  if(A_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

# vantor_test_library(NAME SOURCES ... DEPS ...) - helpers shared by several
# test suites, built once: they see GoogleTest and the folders that
# vantor_test gives its suites.
function(vantor_test_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  vantor_library(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} GTest::gtest)
  target_compile_definitions(${name} PRIVATE
    VANTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
endfunction()

# vantor_test(NAME SOURCES... DEPS ... [LABELS ...]) - one GoogleTest binary,
# registered with ctest. LABELS lets scripts/test pick suites per build
# (for example "threaded" for the ThreadSanitizer build).
function(vantor_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE vantor_options ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  vantor_own_folders(${name} PRIVATE)
  target_compile_definitions(${name} PRIVATE
    VANTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}")
endfunction()

# vantor_fuzz_target(NAME SOURCES... DEPS ...) - one libFuzzer target
# (LLVMFuzzerTestOneInput) in the VANTOR_FUZZ build.
function(vantor_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE vantor_options ${A_DEPS})
  vantor_own_folders(${name} PRIVATE)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
