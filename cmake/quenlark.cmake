# The suites that run many threads, our own and those of Qt's UI thread with background loads;
# label tsan, and built by the target quenlark_tsan_tests, for the ThreadSanitizer build.
set(QUENLARK_THREADED_TESTS
  core audio audio_stress collection ui_sound_board ui_collection_editor ui_collection_editor_e2e ui)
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

# quenlark_test(<name> SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable registered with CTest.
function(quenlark_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  quenlark_precompile(test_${name} GTEST DEPS ${ARG_DEPS})
  target_compile_definitions(test_${name} PRIVATE
    QUENLARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENLARK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
  if(name IN_LIST QUENLARK_THREADED_TESTS)
    list(APPEND ARG_LABELS tsan)
    list(REMOVE_DUPLICATES ARG_LABELS)
  endif()
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(quenlark_tsan_tests test_${name})
  endif()
  # Environment and labels are set on the discovered tests from an include file: a list-valued
  # ENVIRONMENT passed through gtest_discover_tests' PROPERTIES splits into separate arguments.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_properties.cmake)
  set(props "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;QUENLARK_ASSERT=abort\"")
  if(ARG_LABELS)
    string(APPEND props " LABELS \"${ARG_LABELS}\"")
  endif()
  file(WRITE ${props_file}
    "foreach(t IN LISTS test_${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ${props})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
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
  set_tests_properties(test_${name} PROPERTIES
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;QUENLARK_ASSERT=abort"
    LABELS "${labels}")
endfunction()

# Every source list is explicit; this fails the configure when a .cpp beside a CMakeLists.txt is
# in none of its targets, so that a file added without its line is not silently left out. Meant
# for the full build: a build without the UI leaves the board's benchmark out on purpose.
function(quenlark_check_source_lists)
  set(pending ${CMAKE_SOURCE_DIR})
  set(unlisted)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(FILTER subdirs INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/")
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(listed)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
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
  if(unlisted)
    list(JOIN unlisted "\n  " text)
    message(FATAL_ERROR "Sources in no target's list:\n  ${text}")
  endif()
endfunction()
