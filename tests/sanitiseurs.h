#pragma once

// Whether this test build runs under AddressSanitizer, whose allocator and shadow memory change
// what the process's own figures mean: freed memory stays resident in its quarantine, and the
// shadow of each page is written, with a page fault, the first time the page is used.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sousAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool sousAddressSanitizer = true;
#else
inline constexpr bool sousAddressSanitizer = false;
#endif
#else
inline constexpr bool sousAddressSanitizer = false;
#endif
