# z8_add_test(<name> LABEL <unit|golden|gui|db> SOURCES <files...> [LIBS <targets...>])
#
# One executable per call, registered with CTest test by test. GUI tests run on
# Qt's offscreen platform; every test finds the shared recordings through the
# compile definition Z8_DATA_DIR and writes only below Z8_TEST_TMP (a folder of
# the build tree), each test in a fresh folder of its own.
include(GoogleTest)

set(Z8_DATA_DIR "${CMAKE_SOURCE_DIR}/../shared/data" CACHE PATH "Folder of the reference ECG recordings")

function(z8_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "z8_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE Z8_DATA_DIR="${Z8_DATA_DIR}"
                                            Z8_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Every test may start Qt; none may need a display.
  set(env "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${env}" TIMEOUT 600)
endfunction()
