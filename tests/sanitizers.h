#pragma once

// Set when AddressSanitizer instruments the build: it reserves terabytes of shadow memory and
// aborts where an allocator would throw, so address-space limits and failing allocations cannot
// be tried under it. GCC says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZELK_ADDRESS_SANITIZER
#define ZELK_ADDRESS_SANITIZER 0
#endif
