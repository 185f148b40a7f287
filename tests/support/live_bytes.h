// SPDX-License-Identifier: MIT
// The live heap bytes of the whole process, as AddressSanitizer's allocator
// counts them (malloc, operator new, libcurl alike). TAVI_LIVE_BYTES is
// defined where the count exists; elsewhere live_bytes() is 0 and a test
// that needs it skips.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TAVI_LIVE_BYTES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVI_LIVE_BYTES 1
#endif
#endif

#ifdef TAVI_LIVE_BYTES
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace tavi_test {

inline size_t live_bytes() {
#ifdef TAVI_LIVE_BYTES
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

}  // namespace tavi_test
