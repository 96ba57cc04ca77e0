# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any report aborts the run.
if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# ThreadSanitizer, for the front end's threads (console reader, audio); not with the above.
option(KORVANE_TSAN "Build with ThreadSanitizer" OFF)
if(KORVANE_TSAN)
  if(KORVANE_SANITIZE)
    message(FATAL_ERROR "KORVANE_TSAN and KORVANE_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The core's KORVANE_ASSERT invariants: checked wherever the sanitizers are, off otherwise.
option(KORVANE_ASSERTIONS "Check the core's invariants (KORVANE_ASSERT)" ${KORVANE_SANITIZE})
if(KORVANE_ASSERTIONS)
  add_compile_definitions(KORVANE_ASSERTIONS=1)
endif()
