// SPDX-License-Identifier: MIT
// The rest of the global operator new family, for a test binary that
// replaces the two single-object forms (plain and nothrow) with its own
// malloc-backed ones: the array forms go through those, and every delete is
// free(). Replacements may not be inline, so this defines them outright:
// include it in exactly one source file of the binary, the one that
// defines the two forms.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return ::operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
