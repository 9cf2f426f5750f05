# The suites that run many threads, our own and those of Qt's UI thread with background loads;
# label tsan, and built by the target quenlark_tsan_tests, for the ThreadSanitizer build.
set(QUENLARK_THREADED_TESTS
  audio audio_stress collection ui_sound_board ui_collection_editor ui_collection_editor_e2e ui)
add_custom_target(quenlark_tsan_tests)

# Precompiled GoogleTest and Qt headers: they cost most of the compile time of a test or widget
# source. Off by default because ccache caches such builds only with pch_defines,time_macros
# sloppiness; the CI jobs of the Makefile turn it on.
option(QUENLARK_PCH "Precompile the GoogleTest and Qt headers of each target" OFF)
function(quenlark_precompile target)
  if(NOT QUENLARK_PCH)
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
  set(props "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy\"")
  if(ARG_LABELS)
    string(APPEND props " LABELS \"${ARG_LABELS}\"")
  endif()
  file(WRITE ${props_file}
    "foreach(t IN LISTS test_${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES ${props})\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()
