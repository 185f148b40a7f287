// SPDX-License-Identifier: MIT
// The block walk beside ISA-L (tavi_inflate_walk.cpp), private to the
// inflation files.
#ifndef TAVI_INFLATE_WALK_H
#define TAVI_INFLATE_WALK_H

#include <cstddef>

#include "tavi_common.h"

/* The walk's tables, rebuilt for every dynamic block. The caller allocates
 * them, so the walk itself allocates nothing and can run on a helper thread. */
struct tavi_walk_tables;
size_t tavi_walk_tables_size(void);

/* Whether zlib would accept the header of every block of the deflate data
 * after the two zlib header bytes of in: stored lengths, block types, the
 * header fields, repeats, the end-of-block code and complete codes (a lone
 * code of one bit excepted). Between headers the walk only finds each
 * block's end. TAVI_R_OK vouches for the stream as far as ISA-L does not;
 * TAVI_R_FAILED otherwise. Safe on any bytes: it reads nothing outside in
 * and ends at the input's end. */
tavi_result tavi_walk_blocks(const unsigned char* in, size_t in_len, tavi_walk_tables* t);

#endif /* TAVI_INFLATE_WALK_H */
