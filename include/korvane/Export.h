// KORVANE_API marks what the shared library exports; everything else in it
// is hidden.
#pragma once

#if defined(__GNUC__)
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_API
#endif
