// TARGA_API marks what the Targa library exports. The library is built with
// every other symbol hidden, so that its internals can change without
// breaking programs linked to the shared library.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TARGA_API __attribute__((visibility("default")))
#else
#define TARGA_API
#endif
