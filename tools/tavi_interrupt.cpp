// SPDX-License-Identifier: MIT
#include "tavi_interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "tavi.h"

namespace tavi_cli {

namespace {

volatile sig_atomic_t s_interrupts = 0;

// Only async-signal-safe calls: an atomic store in the library, _exit.
void on_interrupt(int) {
    if (s_interrupts) _exit(kInterruptStatus);
    s_interrupts = 1;
    tavi_cancel();
}

}  // namespace

void interrupt_install() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Reads and writes go on after the first Ctrl-C: only the library call
    // is cut short, and the run ends in order.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

bool interrupted() { return s_interrupts > 0; }

}  // namespace tavi_cli
