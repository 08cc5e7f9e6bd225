# lumetra_target_defaults(<target>): warnings and common settings for our own targets.
function(lumetra_target_defaults target)
  target_compile_options(${target} PRIVATE ${LUMETRA_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_DEPRECATED_WARNINGS)
endfunction()

# lumetra_add_subdirectories(): add every direct child folder that has a CMakeLists.txt, so
# areas can be added without editing their parent.
macro(lumetra_add_subdirectories)
  file(GLOB _lumetra_children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _lumetra_children)
  foreach(_child IN LISTS _lumetra_children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_child}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt")
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# The program's layers, lowest first, with the targets a test links for each. A test in
# tests/<layer>/ links its own layer and the ones below only, so an include of a higher layer
# does not compile there, as in the layers themselves.
set(LUMETRA_TEST_LAYERS core worker services window program)
set(LUMETRA_TEST_LAYER_TARGETS_core Lumetra::Core Lumetra::TestSupportCore)
set(LUMETRA_TEST_LAYER_TARGETS_worker Lumetra::Worker Lumetra::TestSupportWorker)
set(LUMETRA_TEST_LAYER_TARGETS_services Lumetra::Services Lumetra::TestBench)
set(LUMETRA_TEST_LAYER_TARGETS_window Lumetra::Window Lumetra::TestSupportWindow)
set(LUMETRA_TEST_LAYER_TARGETS_program Lumetra::Program Lumetra::App)

# Refuses a test of tests/<layer>/ that links a target of a layer above.
function(lumetra_check_test_layer name libs)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" _area "${_rel}")
  list(FIND LUMETRA_TEST_LAYERS "${_area}" _own)
  if(_own LESS 0)
    return()
  endif()
  set(_index 0)
  foreach(_layer IN LISTS LUMETRA_TEST_LAYERS)
    if(_index GREATER _own)
      foreach(_target IN LISTS LUMETRA_TEST_LAYER_TARGETS_${_layer})
        if(_target IN_LIST libs)
          list(GET LUMETRA_TEST_LAYER_TARGETS_${_area} 0 _ownTarget)
          list(GET LUMETRA_TEST_LAYER_TARGETS_${_area} 1 _ownSupport)
          message(FATAL_ERROR "${name} in tests/${_rel} links ${_target} of the ${_layer} layer, above ${_area}: "
                  "link ${_ownTarget} (and ${_ownSupport} for its fixtures), or move the test up")
        endif()
      endforeach()
    endif()
    math(EXPR _index "${_index} + 1")
  endforeach()
endfunction()

# lumetra_add_test(<name> SOURCES ... LIBS ...): one QtTest executable, registered with CTest.
function(lumetra_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  lumetra_check_test_layer(${name} "${ARG_LIBS}")
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests-bin")
  target_link_libraries(${name} PRIVATE Qt5::Test Lumetra::TestSupport ${ARG_LIBS})
  lumetra_target_defaults(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  lumetra_test_environment(_env ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_env}")
endfunction()

# lumetra_test_environment(<out> <test name>): the environment every test runs in, for tests
# registered by hand. Each test has a home folder of its own in the build tree: what Qt and our
# programs keep in the user's folders (test-mode data, dialog history) never meets another run's.
function(lumetra_test_environment out test)
  set(_home "${CMAKE_BINARY_DIR}/test-home/${test}")
  file(MAKE_DIRECTORY "${_home}")
  set(_env "QT_QPA_PLATFORM=offscreen" "LUMETRA_INSTALL_TREE=${LUMETRA_INSTALL_TREE}"
      "TESSORAD_BIN=${LUMETRA_INSTALL_TREE}/server/Tessorad" "HOME=${_home}"
      "XDG_CONFIG_HOME=${_home}/.config" "XDG_DATA_HOME=${_home}/.local/share" "XDG_CACHE_HOME=${_home}/.cache")
  if(LUMETRA_SANITIZE)
    # Leaks inside Qt and the system libraries that we cannot mend; child processes inherit it.
    list(APPEND _env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
  endif()
  set(${out} "${_env}" PARENT_SCOPE)
endfunction()

# lumetra_add_bench(<name> SOURCES ... LIBS ...): a Google Benchmark executable, never a test.
function(lumetra_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench-bin")
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  # The helpers several benchmarks share sit at the top of bench/.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  lumetra_target_defaults(${name})
endfunction()
