/* SPDX-License-Identifier: MIT */
/*
 * tarnix_http_internal.h: header helpers the transports share with the
 * toolkit (internal, never exported).
 */
#ifndef TARNIX_HTTP_INTERNAL_H
#define TARNIX_HTTP_INTERNAL_H

#include <stddef.h>

#include "tarnix-http-util.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Just past the ':' when `line` starts with `name` (ASCII letters folded on
 * both sides) followed directly by ':'; null otherwise. "Host : x" is not
 * named "host". */
const char* tarnix_line_named(const char* line, const char* name);

/* Appends one entry (name, NUL, value, NUL) to a header block; -1 when
 * memory runs out, and then the block is left as it was. */
int tarnix_hdrs_add(tarnix_buf* b, const char* name, size_t nl, const char* value, size_t vl);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_INTERNAL_H */
