#pragma once

// KORVANE_ASSERT(condition): an invariant of the core that no input can break, only a fault
// in the core itself. Checked in the sanitizer and fuzz builds (KORVANE_ASSERTIONS), where a
// broken one stops the program at once with the condition and its place, instead of showing
// up as a different result millions of cycles later; compiled out everywhere else, so it
// costs the hot path nothing.

#if KORVANE_ASSERTIONS

#include <cstdio>
#include <cstdlib>

#define KORVANE_ASSERT(condition)                                                            \
  do {                                                                                       \
    if (!(condition)) [[unlikely]] {                                                         \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

#else

// The condition is still compiled (and must stay valid code), but never evaluated.
#define KORVANE_ASSERT(condition) \
  do {                            \
    if (false) {                  \
      (void)(condition);          \
    }                             \
  } while (false)

#endif
