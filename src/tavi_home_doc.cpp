// SPDX-License-Identifier: MIT
// The held homepage's document on the library's own blocks (tavi_block.h):
// its tape and string buffer, the two large blocks a parse writes, are
// mapped here instead of by the parser, so they go back whole when the
// homepage is released and come in as huge pages where the system allows.
#include <cstdint>
#include <cstring>

#include "tavi_internal.h"

static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3,
              "the document's buffer sizes and capacity are those of simdjson 3");

namespace {

// The parser takes a document's buffers as they are when its capacity covers
// the text; the capacity has no setter, so it is reached the one way the
// language allows for a private member: through an explicit instantiation.
struct doc_capacity {
    using type = size_t simdjson::dom::document::*;
    friend type member(doc_capacity);
};
template <typename Tag, typename Tag::type M>
struct reach {
    friend typename Tag::type member(Tag) { return M; }
};
template struct reach<doc_capacity, &simdjson::dom::document::allocated_capacity>;

// The sizes simdjson 3's document::allocate gives a capacity.
size_t tape_words(size_t cap) { return SIMDJSON_ROUNDUP_N(cap + 3, 64); }
size_t string_bytes(size_t cap) {
    return SIMDJSON_ROUNDUP_N(5 * cap / 3 + simdjson::SIMDJSON_PADDING, 64);
}

// Gives the buffers back to the blocks they came from; the document is left
// empty.
void drop_blocks(tavi_doc* doc) {
    tavi_block_free(doc->tape.release());
    tavi_block_free(doc->string_buf.release());
    doc->*member(doc_capacity{}) = 0;
}

}  // namespace

tavi_result tavi_home_doc_reserve(tavi_doc* doc, size_t len) {
    size_t cap = len < simdjson::dom::MINIMAL_DOCUMENT_CAPACITY
                     ? simdjson::dom::MINIMAL_DOCUMENT_CAPACITY
                     : len;
    if (cap > SIZE_MAX / 16) return TAVI_R_OOM;
    auto* tape = static_cast<uint64_t*>(tavi_block_alloc(tape_words(cap) * sizeof(uint64_t)));
    if (!tape) return TAVI_R_OOM;
    auto* strings = static_cast<uint8_t*>(tavi_block_alloc(string_bytes(cap)));
    if (!strings) {
        tavi_block_free(tape);
        return TAVI_R_OOM;
    }
    drop_blocks(doc);
    doc->tape.reset(tape);
    doc->string_buf.reset(strings);
    doc->*member(doc_capacity{}) = cap;
    return TAVI_R_OK;
}

void tavi_home_doc_trim(tavi_doc* doc) {
    if (!doc->tape) return;
    // The root word at the start counts the words written, itself and the
    // closing root word included; what lies beyond is whatever the block
    // held before, never to be read as the document's.
    const uint64_t* tape = doc->tape.get();
    size_t words = static_cast<size_t>(tape[0] & simdjson::internal::JSON_VALUE_MASK);
    size_t cap = tape_words(doc->*member(doc_capacity{}));
    if (words > cap) words = cap;
    tavi_block_trim(doc->tape.get(), words * sizeof(uint64_t));
    // A string buffer from the allocator has nothing to hand back, so the
    // walk for its used end is spared.
    if (!tavi_block_mapped(doc->string_buf.get())) return;
    // Strings are written in document order: the last one ends the used part.
    size_t last = 0;
    bool any = false;
    for (size_t i = 1; i < words; ++i) {
        auto type = static_cast<char>(tape[i] >> 56);
        if (type == '"') {
            last = static_cast<size_t>(tape[i] & simdjson::internal::JSON_VALUE_MASK);
            any = true;
        } else if (type == 'l' || type == 'u' || type == 'd') {
            ++i;  // the number's own word
        }
    }
    size_t strings_end = 0;
    if (any) {
        uint32_t n;
        std::memcpy(&n, doc->string_buf.get() + last, sizeof n);
        strings_end = last + sizeof n + n + 1;
    }
    tavi_block_trim(doc->string_buf.get(), strings_end);
}

void tavi_home_doc_free(tavi_doc* doc) {
    if (!doc) return;
    drop_blocks(doc);
    tavi_doc_free(doc);
}
