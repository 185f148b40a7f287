// SPDX-License-Identifier: MIT
// The platform-native transport slot; Linux has no native HTTP engine, so
// consumers fall back to libcurl.
#include "tarnix-http-exports.h"

extern "C" const tarnix_http* tarnix_http_winhttp(void) { return nullptr; }
