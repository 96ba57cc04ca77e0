# AddressSanitizer and UndefinedBehaviorSanitizer for the whole build; any report aborts the run.
if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The core's KORVANE_ASSERT invariants: checked wherever the sanitizers are, off otherwise.
option(KORVANE_ASSERTIONS "Check the core's invariants (KORVANE_ASSERT)" ${KORVANE_SANITIZE})
if(KORVANE_ASSERTIONS)
  add_compile_definitions(KORVANE_ASSERTIONS=1)
endif()
