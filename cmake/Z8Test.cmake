# z8_add_test(<name> LABEL <unit|golden|gui|db> SOURCES <files...> [LIBS <targets...>])
#
# One executable per call, registered with CTest test by test. GUI tests run on
# Qt's offscreen platform; every test finds the shared recordings through the
# compile definition Z8_DATA_DIR and writes only below Z8_TEST_TMP (a folder of
# the build tree unless set otherwise) and Z8_TEST_OUTPUT, each test in a fresh
# folder of its own. Every test runs through testenv.sh, which gives it a home, runtime, config and data folder of
# its own, whoever runs CTest and however many tests run at once.
include(GoogleTest)

set(Z8_DATA_DIR "${CMAKE_SOURCE_DIR}/../shared/data" CACHE PATH "Folder of the reference ECG recordings")
# The tests' archives, engine lock files and other temporary files. The engine
# writes an archive's pages synchronously, so on a disk most of an archive
# test's time is spent waiting for it; CI points this at a folder in memory.
# What a person looks at afterwards stays in the build folder's test-output/.
set(Z8_TEST_TMP "${CMAKE_BINARY_DIR}/test-tmp" CACHE PATH "Folder of the tests' archives and temporary files")
set(Z8_TEST_OUTPUT "${CMAKE_BINARY_DIR}/test-output")

# The sanitizer options live with the tests, so that CTest run by hand in the
# sanitizer build behaves as the Makefile's target does. GCC's LeakSanitizer up
# to version 13 mistakes some of glibc's dynamic TLS blocks for old-style ones
# and scans a bogus range at exit, crashing its tracer in whichever test happens
# to place a block at the wrong offset; not intercepting __tls_get_addr avoids
# that and leaves leak detection on. They are exported by the launcher: CTest's
# ENVIRONMENT property cannot carry several values through test discovery.
set(Z8_TEST_EXTRA_ENV "")
if(Z8_SANITIZE)
  string(CONCAT Z8_TEST_EXTRA_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0\n"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp\n"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1\n"
    "export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS")
endif()
set(Z8_TEST_LAUNCHER "${CMAKE_BINARY_DIR}/testenv.sh")
configure_file("${CMAKE_CURRENT_LIST_DIR}/testenv.sh.in" "${Z8_TEST_LAUNCHER}"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)

function(z8_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # ctest's bound for each test of the program, in seconds; testenv.sh ends a
  # run that hangs before it, with the stacks, at a Z8_TEST_HANG_S of its own
  # that follows this bound: the launcher is given it as its first argument.
  # (gtest_discover_tests sets the properties of the discovered tests itself,
  # and its ENVIRONMENT carries one value only: the launcher's argument is the
  # one way the bound reaches every discovered test and its discovery.)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_LABEL)
    message(FATAL_ERROR "z8_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${T_SOURCES})
  # z8teststep (tests/support) notes the test under way for testenv.sh, which
  # names it when it ends a run that hangs.
  target_link_libraries(${name} PRIVATE ${T_LIBS} z8teststep z8failurereport GTest::gtest GTest::gtest_main GTest::gmock)
  # The shared test helpers (tests/support) are named from the source root.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # The test's own code is compiled lightly where the build optimises: the code it
  # tests keeps the build's optimisation, and a test's expansions of the test
  # macros cost twice as long to compile at -O2 for no gain in what it checks.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
  target_compile_definitions(${name} PRIVATE Z8_DATA_DIR="${Z8_DATA_DIR}"
                                            Z8_TEST_TMP="${Z8_TEST_TMP}" Z8_TEST_OUTPUT="${Z8_TEST_OUTPUT}")
  # A test is one source file or a few sharing fixtures in anonymous namespaces,
  # which a build that merges sources would have to give names of their own.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                                           CROSSCOMPILING_EMULATOR "${Z8_TEST_LAUNCHER};--timeout=${T_TIMEOUT}"
                                           UNITY_BUILD OFF)
  # Every test may start Qt; none may need a display.
  set(env "QT_QPA_PLATFORM=offscreen")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()
