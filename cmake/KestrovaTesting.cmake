# kestrova_add_test(NAME source... [LIBS lib...] [LABELS label...] [GUI] [THREADS])
# One GoogleTest executable, its cases registered with CTest one by one.
# A sanitizer build checks it for leaks, unless it says GUI: it loads GTK, a
# GLib main loop or WebKit, which keep memory until exit on purpose.
# THREADS: it exercises threads; it gets the label "threads", and the
# ThreadSanitizer step builds and runs it.

if(KESTROVA_BUILD_TESTS)
  # What the ThreadSanitizer step builds: the threaded tests (each added by
  # kestrova_add_test) and the program they start.
  add_custom_target(thread_tests)
  add_dependencies(thread_tests kestrova)
endif()
function(kestrova_add_test name)
  cmake_parse_arguments(T "GUI;THREADS" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrova_build_pins GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_THREADS)
    list(APPEND T_LABELS threads)
    add_dependencies(thread_tests ${name})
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
  if(NOT T_GUI)
    set(leaks ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" ${lock} ${leaks})
endfunction()
