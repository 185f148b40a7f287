// SPDX-License-Identifier: MIT
// --verbose: what the tool asked the library for and what came back, on
// stderr, so that a run can be followed without a debugger or a packet
// capture. Stdout stays exactly what it is without --verbose.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tavi_args.h"

namespace tavi_cli {

// Runs one library call and keeps its wall time for verbose_outcome.
int timed_call(const std::function<int()>& call);

// Before the call: the command with its arguments, the host (or the
// corpus and fault of an offline run) and the proxy. Nothing without
// --verbose.
void verbose_request(const Options& o);

// After the call: offline, the URL the corpus answered; the HTTP status;
// Retry-After when the answer had one; the held entry's age; the call's
// wall time.
void verbose_outcome(const Options& o);

// url with any userinfo ("user:password@") before its host shown as "***@".
std::string masked_url(std::string_view url);

}  // namespace tavi_cli
