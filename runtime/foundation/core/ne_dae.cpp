/*
 * Manages two argument blocks, one of 10 vectors (NeDaeArgs) and one of 20 (NeDaeArgsExt), each
 * laid out as an array of {count, data} headers. Shared templates cover creation, release, copying
 * and comparison for both blocks, and each is given its vector count. A vector holds doubles or
 * 32-bit integers according to its position in kReal. The sizes structs carry one count per
 * vector; create takes those counts and clone reads them back from an existing block. The data
 * buffers and the block itself all come from the same PmAllocator and go back to it.
 */
#include "runtime/foundation/core/ne_dae.h"

#include <cstring>
#include <utility>

namespace {

// Both blocks are arrays of 16-byte {count, data} headers; the element type of each
// vector follows this table.
constexpr bool kReal[20] = {false, false, true,  true,  true,  true, true,  false, true,  false,
                            true,  true,  false, false, false, true, false, false, false, true};

// The static_assert ties this view to the 16-byte header of PmRealVector.
struct Header {
    size_t count;
    void* data;
};
static_assert(sizeof(Header) == sizeof(PmRealVector));

// For example, k = 2 gives 8 bytes and k = 0 gives 4. The first ten entries of kReal also serve
// the ten-vector block.
inline size_t elem(int k) { return kReal[k] ? sizeof(double) : sizeof(int32_t); }

template <class Args>
Header* headers(Args* a) {
    return reinterpret_cast<Header*>(a);
}
template <class Args>
const Header* headers(const Args* a) {
    return reinterpret_cast<const Header*>(a);
}

// Releases each non-null buffer and then the block itself; a NULL block is ignored.
template <class Args>
void free_block(Args* args, int nv, PmAllocator* a) {
    if (!args) return;
    Header* h = headers(args);
    for (int k = 0; k < nv; ++k)
        if (h[k].data) a->release(a, h[k].data);
    a->release(a, args);
}

// A vector with count 0 gets no buffer. The count is set only after its buffer exists, and any
// failed allocation releases everything made so far and returns NULL.
template <class Args>
Args* create_block(const size_t* counts, int nv, PmAllocator* a) {
    Args* args = pm_alloc<Args>(a, 1);
    if (!args) return nullptr;
    Header* h = headers(args);
    for (int k = 0; k < nv; ++k) {
        if (counts[k] == 0) continue;
        h[k].data = a->allocate(a, elem(k), counts[k]);
        if (!h[k].data) {
            free_block(args, nv, a);
            return nullptr;
        }
        h[k].count = counts[k];
    }
    return args;
}

// Copies the source's count of elements, so the destination must be at least as large. Identical
// buffers are skipped.
template <class Args>
void copy_values(Args* dst, const Args* src, int nv) {
    Header* d = headers(dst);
    const Header* s = headers(src);
    for (int k = 0; k < nv; ++k)
        if (s[k].count != 0 && d[k].data != s[k].data)
            std::memcpy(d[k].data, s[k].data, s[k].count * elem(k));
}

// Copies the smaller of the two counts, so blocks of different sizes never overrun.
template <size_t K>
inline void copy_one(Header& d, const Header& s) {
    constexpr size_t width = kReal[K] ? sizeof(double) : sizeof(int32_t);
    const size_t n = d.count < s.count ? d.count : s.count;
    if (n != 0 && d.data != s.data) std::memcpy(d.data, s.data, n * width);
}

// Lengths come from a alone, so b must hold at least as many elements. The result is 1 when all
// vectors match and 0 at the first difference.
template <class Args>
int equal(const Args* a, const Args* b, int nv) {
    const Header* x = headers(a);
    const Header* y = headers(b);
    for (int k = 0; k < nv; ++k)
        if (x[k].count != 0 && std::memcmp(x[k].data, y[k].data, x[k].count * elem(k)) != 0)
            return 0;
    return 1;
}

template <class Args>
void sizes_of(size_t* out, const Args* args, int nv) {
    const Header* h = headers(args);
    for (int k = 0; k < nv; ++k) out[k] = h[k].count;
}

}  // namespace

NeDaeSizes* ne_dae_sizes_init(NeDaeSizes* s) {
    std::memset(s, 0, sizeof *s);
    return s;
}
NeDaeSizes* ne_dae_sizes_of_args(NeDaeSizes* out, const NeDaeArgs* args) {
    sizes_of(out->count, args, 10);
    return out;
}
NeDaeArgs* ne_dae_args_create(const NeDaeSizes* s, PmAllocator* a) {
    return create_block<NeDaeArgs>(s->count, 10, a);
}
void ne_dae_args_free(NeDaeArgs* args, PmAllocator* a) { free_block(args, 10, a); }
void ne_dae_args_copy_values(NeDaeArgs* dst, const NeDaeArgs* src) { copy_values(dst, src, 10); }
void ne_dae_args_copy_overlap(NeDaeArgs* dst, const NeDaeArgs* src) {
    // Unrolled over the ten vectors, each with its element size known: this runs at every
    // full evaluation of a linearised output.
    Header* d = headers(dst);
    const Header* s = headers(src);
    [&]<size_t... K>(std::index_sequence<K...>) { (copy_one<K>(d[K], s[K]), ...); }
    (std::make_index_sequence<10>{});
}
// Sizes are read from the source, then a block is created and filled; the result is NULL if
// allocation fails.
NeDaeArgs* ne_dae_args_clone(const NeDaeArgs* src, PmAllocator* a) {
    NeDaeSizes s;
    NeDaeArgs* c = ne_dae_args_create(ne_dae_sizes_of_args(&s, src), a);
    if (c) ne_dae_args_copy_values(c, src);
    return c;
}
int ne_dae_args_equal(const NeDaeArgs* a, const NeDaeArgs* b) { return equal(a, b, 10); }
int ne_dae_sizes_equal(const NeDaeSizes* a, const NeDaeSizes* b) {
    // Compares the whole count array bytewise, so every vector's count must agree.
    return std::memcmp(a->count, b->count, sizeof a->count) == 0;
}

NeDaeSizesExt* ne_dae_sizes_ext_init(NeDaeSizesExt* s) {
    std::memset(s, 0, sizeof *s);
    return s;
}
NeDaeSizesExt* ne_dae_sizes_ext_of_args(NeDaeSizesExt* out, const NeDaeArgsExt* args) {
    sizes_of(out->count, args, 20);
    return out;
}
NeDaeArgsExt* ne_dae_args_ext_create(const NeDaeSizesExt* s, PmAllocator* a) {
    return create_block<NeDaeArgsExt>(s->count, 20, a);
}
void ne_dae_args_ext_free(NeDaeArgsExt* args, PmAllocator* a) { free_block(args, 20, a); }
void ne_dae_args_ext_copy_values(NeDaeArgsExt* dst, const NeDaeArgsExt* src) {
    copy_values(dst, src, 20);
}
NeDaeArgsExt* ne_dae_args_ext_clone(const NeDaeArgsExt* src, PmAllocator* a) {
    NeDaeSizesExt s;
    NeDaeArgsExt* c = ne_dae_args_ext_create(ne_dae_sizes_ext_of_args(&s, src), a);
    if (c) ne_dae_args_ext_copy_values(c, src);
    return c;
}
int ne_dae_args_ext_equal(const NeDaeArgsExt* a, const NeDaeArgsExt* b) { return equal(a, b, 20); }
int ne_dae_sizes_ext_equal(const NeDaeSizesExt* a, const NeDaeSizesExt* b) {
    return std::memcmp(a->count, b->count, sizeof a->count) == 0;
}
