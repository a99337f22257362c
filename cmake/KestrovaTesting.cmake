# kestrova_add_test(NAME source... [LIBS lib...] [LABELS label...] [LEAK_CHECKED])
# One GoogleTest executable, its cases registered with CTest one by one.
# LEAK_CHECKED: the executable loads no GTK, GLib main loop or WebKit, which
# keep memory until exit on purpose, so a sanitizer build checks it for leaks
# even where the others are not checked.

# Test executables that exercise threads (the event-loop proxy, the start
# thread, the idle monitor, the update checker, the HTTP client, the worker's
# watchdog); they get the label "threads" and run again under ThreadSanitizer.
set(KESTROVA_THREAD_TESTS
  shell_services_test shell_logic_test idle_monitor_test update_checker_test
  http_client_test process_test miner_worker_test)
if(KESTROVA_BUILD_TESTS)
  # What the ThreadSanitizer step builds: the threaded tests and the program
  # they start.
  add_custom_target(thread_tests)
  add_dependencies(thread_tests kestrova ${KESTROVA_THREAD_TESTS})
endif()
function(kestrova_add_test name)
  cmake_parse_arguments(T "LEAK_CHECKED" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(name IN_LIST KESTROVA_THREAD_TESTS)
    list(APPEND T_LABELS threads)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # End-to-end tests drive real windows with real X input on one shared
  # display; run two at once and a click or focus change can land in the
  # other's window.
  set(lock "")
  if("e2e" IN_LIST T_LABELS)
    set(lock RESOURCE_LOCK kestrova_display)
  endif()
  set(leaks "")
  if(T_LEAK_CHECKED)
    set(leaks ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ${lock} ${leaks})
endfunction()
