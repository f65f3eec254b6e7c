# The suites that run the Linux program: report, failures, caption, hostile surroundings, binary.

if(UNIX)
  enable_language(C)
  # The pinned clock is preloaded, which only a dynamically linked program
  # honours: this one is linked from the shipped program's object code.
  add_executable(clock-report-dynamic)
  target_link_libraries(clock-report-dynamic PRIVATE clock-report-object)
  set_target_properties(clock-report-dynamic PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(fake-clock MODULE fake_clock.c)
  target_link_libraries(fake-clock PRIVATE ${CMAKE_DL_LIBS} clock-report-warnings)

  list(APPEND CLOCK_REPORT_TEST_ENV
    "CLOCK_REPORT_DYNAMIC=$<TARGET_FILE:clock-report-dynamic>"
    "CLOCK_REPORT_FAKE_CLOCK=$<TARGET_FILE:fake-clock>"
    "CLOCK_REPORT_READELF=${CMAKE_READELF}"
    "CLOCK_REPORT_STRACE=${CLOCK_REPORT_STRACE}")

  if(clock_report_static_pie)
    list(APPEND CLOCK_REPORT_TEST_ENV "CLOCK_REPORT_EXPECT_STATIC=1")
  endif()

  if(CLOCK_REPORT_SANITIZE)
    # The pinned clock is preloaded ahead of the sanitizers' runtime.
    list(APPEND CLOCK_REPORT_TEST_ENV
      "ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=0:exitcode=99"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=99")
  endif()

  clock_report_add_suite(report "${run_missing}" test_report)
  clock_report_add_suite(failures "${run_missing}" test_failures.Failures)
  clock_report_add_suite(failures-injected "${run_missing};${strace_missing}"
    test_failures.InjectedWriteFailures)
  clock_report_add_suite(caption "${run_missing}" test_caption.Terminal)
  clock_report_add_suite(caption-tmux "${run_missing};${tmux_missing}" test_caption.Tmux)
  clock_report_add_suite(hostile "${run_missing}"
    test_hostile.ZoneSettings test_hostile.Surroundings)
  clock_report_add_suite(hostile-locales "${run_missing};${locales_missing}"
    test_hostile.Locales)
  clock_report_add_suite(binary "${readelf_missing}" test_binary)
endif()
