# Shared build helpers.

# Warnings for our own code.
function(travik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# travik_add_plugin(NAME SOURCES ... [LIBS ...])
# A host plug-in: a shared library in the plug-ins folder exporting DariziPluginMain.
function(travik_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TRAVIK_PLUGIN_DIR}
    PREFIX "lib")
  target_link_libraries(${name} PUBLIC DariziCore ${P_LIBS})
  travik_warnings(${name})
endfunction()

# travik_add_test(NAME LABEL area SOURCES ... [LIBS ...] [ENV k=v ...] [TIMEOUT s])
# A test program run by CTest, labelled with its area.
function(travik_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TRAVIK_TEST_DIR})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  travik_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A test that needs a display skips as a whole when its Xvfb cannot run
  # (QSKIP in initTestCase with the reason "Xvfb ..."): CTest reports it
  # skipped, not passed.
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "SKIP   : [A-Za-z0-9_]+::initTestCase\\(\\) Xvfb "
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TRAVIK_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR};TRAVIK_BIN_DIR=${TRAVIK_BIN_DIR};TRAVIK_PLUGIN_DIR=${TRAVIK_PLUGIN_DIR};${T_ENV}")
endfunction()
