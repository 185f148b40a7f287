// SPDX-License-Identifier: MIT
// Ctrl-C: the first one cancels the library call in progress (tavi_cancel,
// from the signal handler) and the run ends with "tavi: cancelled" and
// status 130 once the call has returned; a second one ends it at once.
#pragma once

namespace tavi_cli {

constexpr int kInterruptStatus = 130;  // 128 + SIGINT, as shells report it

void interrupt_install();
// Whether a Ctrl-C came during the run.
bool interrupted();

}  // namespace tavi_cli
