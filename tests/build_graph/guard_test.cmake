# cmake -DQUENLARK_SOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P guard_test.cmake
# Each case is a project with the folders tests/a and tests/b and the project's own guard
# (quenlark_check_source_lists from cmake/quenlark.cmake); it adds some of them and lists some
# of their sources. Its configure must fail exactly when something is left out, naming it.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
# expect_texts: what the failure must say, each found as it stands (CMake rewraps the message).
function(try_case name subdirs listed expect_ok)
  set(expect_texts ${ARGN})
  set(root ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${root})
  foreach(folder a b)
    file(WRITE ${root}/tests/${folder}/${folder}.cpp "int ${folder}();\n")
    set(sources)
    if("${folder}" IN_LIST listed)
      set(sources SOURCES ${folder}.cpp)
    endif()
    file(WRITE ${root}/tests/${folder}/CMakeLists.txt "add_custom_target(target_${folder} ${sources})\n")
  endforeach()
  set(adds "")
  foreach(folder IN LISTS subdirs)
    string(APPEND adds "add_subdirectory(tests/${folder})\n")
  endforeach()
  file(WRITE ${root}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(guard LANGUAGES NONE)\n"
    "include(${QUENLARK_SOURCE_DIR}/cmake/quenlark.cmake)\n"
    "${adds}"
    "quenlark_check_source_lists()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${root} -B ${root}/build
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok FALSE)
  if(rc EQUAL 0)
    set(ok TRUE)
  endif()
  if(NOT ok STREQUAL expect_ok)
    message(SEND_ERROR "${name}: configure succeeded=${ok}, expected ${expect_ok}\n${err}")
    return()
  endif()
  foreach(text IN LISTS expect_texts)
    string(REPLACE "<root>" "${root}" text "${text}")
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the failure does not say '${text}':\n${err}")
      return()
    endif()
  endforeach()
  message(STATUS "${name}: as expected")
endfunction()

try_case(complete "a;b" "a;b" TRUE)
try_case(folder_not_added "a" "a;b" FALSE "Folders with a CMakeLists.txt that the build does not add"
  "<root>/tests/b\n")
try_case(source_not_listed "a;b" "a" FALSE "Sources in no target's list" "<root>/tests/b/b.cpp")
