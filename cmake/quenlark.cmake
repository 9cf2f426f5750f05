# Built by the ThreadSanitizer job: every test executable labelled tsan.
add_custom_target(quenlark_tsan_tests)

# Precompiled GoogleTest and Qt headers: with clang they save a third of the compile time of a
# test or widget source. Off by default under ccache, which caches such builds only with
# pch_defines,time_macros sloppiness, and with GCC, whose precompiled Qt headers are some 170 MB
# each and save little over parsing the headers: there they cost more than they save.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(quenlark_pch_default OFF)
else()
  set(quenlark_pch_default ON)
endif()
option(QUENLARK_PCH "Precompile the GoogleTest and Qt headers of each target" ${quenlark_pch_default})
# A target of one or two sources gets none: building its header costs more than it saves there.
function(quenlark_precompile target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(NOT QUENLARK_PCH OR count LESS 3)
    return()
  endif()
  cmake_parse_arguments(ARG "GTEST" "" "DEPS" ${ARGN})
  set(headers)
  if(ARG_GTEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if("Qt6::Widgets" IN_LIST ARG_DEPS)
    list(APPEND headers <QApplication> <QWidget>)
  endif()
  if("Qt6::Test" IN_LIST ARG_DEPS)
    list(APPEND headers <QTest>)
  endif()
  if(headers)
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()

# quenlark_library(<name> SOURCES ... DEPS ...): a static library of one layer, target quenlark_<name>.
function(quenlark_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quenlark_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quenlark_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quenlark_${name} PUBLIC ${ARG_DEPS})
  quenlark_precompile(quenlark_${name} DEPS ${ARG_DEPS})
endfunction()

# quenlark_test(<name> SOURCES ... DEPS ... [LABELS ...] [REALTIME pattern...] [XCB_SUITE]
#               [XCB_OFFSCREEN_ONLY case...]): a GoogleTest executable registered with CTest.
# Everything CI needs to know of a suite is said here, where it is declared:
#   LABELS tsan         also built and run by the ThreadSanitizer job (quenlark_tsan_tests).
#   REALTIME            gtest patterns (Suite.* or Suite.Case) of the cases that play through a
#                       real-time output (SDL's disk driver, a sound server). They get the label
#                       realtime and run with no other test beside them, so that the load of
#                       other tests cannot starve their device.
#   XCB_SUITE           the executable runs once more on the real X11 platform
#                       (tests/ui_xcb/suites.cmake), but for its XCB_OFFSCREEN_ONLY cases, whose
#                       premise is a driver without a desktop.
function(quenlark_test name)
  cmake_parse_arguments(ARG "XCB_SUITE" "" "SOURCES;DEPS;LABELS;REALTIME;XCB_OFFSCREEN_ONLY" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  quenlark_precompile(test_${name} GTEST DEPS ${ARG_DEPS})
  target_compile_definitions(test_${name} PRIVATE
    QUENLARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENLARK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(quenlark_tsan_tests test_${name})
  endif()
  set_target_properties(test_${name} PROPERTIES
    QUENLARK_REALTIME "${ARG_REALTIME}" QUENLARK_XCB_OFFSCREEN_ONLY "${ARG_XCB_OFFSCREEN_ONLY}")
  if(ARG_XCB_SUITE)
    set_property(GLOBAL APPEND PROPERTY QUENLARK_XCB_SUITES test_${name})
  endif()
  # Environment and labels are set on the discovered tests from an include file: a list-valued
  # ENVIRONMENT passed through gtest_discover_tests' PROPERTIES splits into separate arguments.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_properties.cmake)
  set(props "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;QUENLARK_ASSERT=abort\"")
  if(ARG_LABELS)
    string(APPEND props " LABELS \"${ARG_LABELS}\"")
  endif()
  set(realtime_props "")
  if(ARG_REALTIME)
    quenlark_gtest_regex(realtime_regex ${ARG_REALTIME})
    set(realtime_labels ${ARG_LABELS} realtime)
    # One string, so that the semicolons of the label list stay inside it.
    string(CONCAT realtime_props
      "  if(\"\${t}\" MATCHES [=[${realtime_regex}]=])\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${realtime_labels}\" RUN_SERIAL TRUE)\n"
      "  endif()\n")
  endif()
  file(WRITE ${props_file}
    "foreach(t IN LISTS test_${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ${props})\n"
    "${realtime_props}"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# A regular expression matching the gtest names that the patterns (gtest filter syntax: * and ?)
# match; written into generated files as a bracket argument, so no escaping is needed there.
function(quenlark_gtest_regex out)
  set(alternatives)
  foreach(pattern IN LISTS ARGN)
    if(NOT pattern MATCHES "^[A-Za-z0-9_/.*?]+$")
      message(FATAL_ERROR "quenlark_test: '${pattern}' is not a gtest name pattern")
    endif()
    string(REPLACE "." "\\." pattern "${pattern}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE "?" "." pattern "${pattern}")
    list(APPEND alternatives "${pattern}")
  endforeach()
  list(JOIN alternatives "|" joined)
  set(${out} "^(${joined})$" PARENT_SCOPE)
endfunction()

# quenlark_xcb_test(<name> SOURCES ... DEPS ... [TRAY before|after] [TRAY_DELAY seconds] [LABELS ...]):
# a GoogleTest executable run on the real X11 platform inside its own scripts/x11-session (Xvfb and
# openbox). The whole executable is one CTest test so that it pays for one X server, not one per
# case. TRAY starts a system tray host before the tests or TRAY_DELAY (default 2) seconds after.
function(quenlark_xcb_test name)
  cmake_parse_arguments(ARG "" "TRAY;TRAY_DELAY" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    QUENLARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENLARK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(session_args)
  if(ARG_TRAY STREQUAL "before")
    set(session_args --tray-before)
  elseif(ARG_TRAY STREQUAL "after")
    if(NOT ARG_TRAY_DELAY)
      set(ARG_TRAY_DELAY 2)
    endif()
    set(session_args --tray-after ${ARG_TRAY_DELAY})
  elseif(ARG_TRAY)
    message(FATAL_ERROR "quenlark_xcb_test(${name}): TRAY is before or after, not ${ARG_TRAY}")
  endif()
  set(labels xcb ${ARG_LABELS})
  add_test(NAME test_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/x11-session ${session_args} -- $<TARGET_FILE:test_${name}>)
  # Real clicks and the window manager's timing: alone, as the real-time tests run, so that a
  # busy machine's other tests do not starve the desktop under it.
  set_tests_properties(test_${name} PROPERTIES
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;QUENLARK_ASSERT=abort"
    LABELS "${labels}" RUN_SERIAL TRUE)
endfunction()

# Every folder and source list is explicit; this fails the configure when a folder under src/,
# tests/, fuzz/ or bench/ (when built) holds a CMakeLists.txt that no add_subdirectory reached, or
# when a .cpp beside a CMakeLists.txt is in none of its targets, so that a suite or a file added
# without its line is not silently left out. Meant for the full build: a build without the UI
# leaves the UI folders and the board's benchmark out on purpose.
function(quenlark_check_source_lists)
  set(pending ${CMAKE_SOURCE_DIR})
  set(added)
  set(unlisted)
  while(pending)
    list(POP_FRONT pending dir)
    list(APPEND added ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(FILTER subdirs INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/")
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(listed)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      foreach(src IN LISTS sources)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE)
        list(APPEND listed ${src})
      endforeach()
    endforeach()
    file(GLOB present ${dir}/*.cpp)
    foreach(src IN LISTS present)
      if(NOT src IN_LIST listed)
        list(APPEND unlisted ${src})
      endif()
    endforeach()
  endwhile()
  set(roots src tests fuzz)
  if(QUENLARK_BENCH)
    list(APPEND roots bench)
  endif()
  set(unadded)
  foreach(root IN LISTS roots)
    file(GLOB_RECURSE lists LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/${root}/CMakeLists.txt)
    foreach(list_file IN LISTS lists)
      cmake_path(GET list_file PARENT_PATH folder)
      if(NOT folder IN_LIST added)
        list(APPEND unadded ${folder})
      endif()
    endforeach()
  endforeach()
  set(text "")
  if(unadded)
    list(JOIN unadded "\n  " folders)
    string(APPEND text "Folders with a CMakeLists.txt that the build does not add:\n  ${folders}\n")
  endif()
  if(unlisted)
    list(JOIN unlisted "\n  " files)
    string(APPEND text "Sources in no target's list:\n  ${files}\n")
  endif()
  if(text)
    message(FATAL_ERROR "${text}")
  endif()
endfunction()
