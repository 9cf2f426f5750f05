# quenlark_library(<name> SOURCES ... DEPS ...): a static library of one layer, target quenlark_<name>.
function(quenlark_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quenlark_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quenlark_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quenlark_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quenlark_test(<name> SOURCES ... DEPS ... [LABELS ...]): a GoogleTest executable registered with CTest.
function(quenlark_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    QUENLARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENLARK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
