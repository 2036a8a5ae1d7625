#pragma once
// The generated network record: what a plant's generated code builds for one physical
// network (sizes, port descriptors, constant tables, 120 methods with their result
// allocators, a reference count and hooks). The network adapter reaches the plant's
// equations only through it. Fields are 64-bit words numbered from 0 (G-word k).

#include <cstddef>
#include <cstdint>

#include "runtime/engine/ne_system_tables.h"
#include "runtime/foundation/core/ne_dae.h"
#include "runtime/foundation/core/pm_allocator.h"
#include "runtime/foundation/core/pm_vector.h"

struct NeGeneratedNetwork;

inline constexpr int NE_NETWORK_METHOD_COUNT = 120;
inline constexpr int NE_NETWORK_TABLE_COUNT = 20;
inline constexpr int NE_NETWORK_PLANT_DATA_COUNT = 8;

// Method j fills the result (a vector or pattern of the shape allocator j makes) in place.
typedef int32_t (*NeNetworkMethod)(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                   void* result);
// Allocator j: a new zero-filled result of method j (buffers NULL when of size 0).
typedef void* (*NeNetworkAllocate)(NeGeneratedNetwork* network, PmAllocator* allocator);

struct NeGeneratedNetwork {
    uint64_t input_count;         // 0
    uint64_t output_count;        // 1
    const NeIoVariable* inputs;   // 2
    const NeIoVariable* outputs;  // 3
    uint64_t counts[31];          // 4 to 34, counts[k - 4] is count k
    uint8_t flags[2];             // 35: copied to the system's flag bytes 0 and 1
    uint8_t flags_pad[6];
    void (*release)(NeGeneratedNetwork* self);                 // 36
    NeGeneratedNetwork* (*add_ref)(NeGeneratedNetwork* self);  // 37
    NeNetworkMethod methods[NE_NETWORK_METHOD_COUNT];          // 38 to 157
    NeNetworkAllocate allocators[NE_NETWORK_METHOD_COUNT];     // 158 to 277
    // Optional hooks no plant provides: the adapter's operations 411 and 413 hand
    // their calls to these when present.
    int32_t (*forward_411)(NeGeneratedNetwork* self, void* a, void* b, void* c);  // 278
    const void* tables[NE_NETWORK_TABLE_COUNT];                                   // 279 to 298
    uint64_t reserved_299;
    int32_t (*forward_413)(NeGeneratedNetwork* self, void* a, void* b, void* c);  // 300
    NeGeneratedNetwork* (*copy)(NeGeneratedNetwork* self, uint8_t flag);          // 301
    int32_t (*copy_states)(NeGeneratedNetwork* self, const NeDaeArgsExt* args, PmRealVector* result,
                           uint8_t flag);  // 302
    // Fills the real run-time parameters (vector 15) of a parameter block; optional.
    void (*refresh_parameters)(NeGeneratedNetwork* self, NeDaeArgsExt* parameters);  // 303
    uint64_t aux[2];                                                                 // 304, 305
    uint32_t ref_count;                                                              // 306
    uint32_t ref_count_pad;
    PmAllocator allocator;  // 307, 308: the allocator the record was built with
    const void* plant_data[NE_NETWORK_PLANT_DATA_COUNT];  // 309 onward
};

// Word numbers the adapter relies on.
static_assert(offsetof(NeGeneratedNetwork, counts) == 4 * 8);
static_assert(offsetof(NeGeneratedNetwork, flags) == 35 * 8);
static_assert(offsetof(NeGeneratedNetwork, release) == 36 * 8);
static_assert(offsetof(NeGeneratedNetwork, methods) == 38 * 8);
static_assert(offsetof(NeGeneratedNetwork, allocators) == 158 * 8);
static_assert(offsetof(NeGeneratedNetwork, forward_411) == 278 * 8);
static_assert(offsetof(NeGeneratedNetwork, tables) == 279 * 8);
static_assert(offsetof(NeGeneratedNetwork, forward_413) == 300 * 8);
static_assert(offsetof(NeGeneratedNetwork, copy) == 301 * 8);
static_assert(offsetof(NeGeneratedNetwork, refresh_parameters) == 303 * 8);
static_assert(offsetof(NeGeneratedNetwork, aux) == 304 * 8);
static_assert(offsetof(NeGeneratedNetwork, ref_count) == 306 * 8);
static_assert(offsetof(NeGeneratedNetwork, allocator) == 307 * 8);
static_assert(offsetof(NeGeneratedNetwork, plant_data) == 309 * 8);

// Count k (4..34) by its word number; 0 for any other k.
inline uint64_t ne_generated_network_count(const NeGeneratedNetwork* network, int k) {
    return k >= 4 && k <= 34 ? network->counts[k - 4] : 0;
}

// Tables by number: equation records are table 0 (G-word 279), and so on.
inline const void* ne_generated_network_table(const NeGeneratedNetwork* network, int table) {
    return table >= 0 && table < NE_NETWORK_TABLE_COUNT ? network->tables[table] : nullptr;
}

// Sum over the descriptors of rows x columns.
uint64_t ne_generated_network_width(const NeIoVariable* descriptors, uint64_t count);

// The twenty lengths of the network's extended argument block: count 10, count 9, 1,
// input width twice, counts 4, 5, 25, 11, 12, 26, 1, counts 27 to 34.
NeDaeSizesExt ne_generated_network_arg_sizes(const NeGeneratedNetwork* network);

// The hooks every builder installs.
void ne_generated_network_release(NeGeneratedNetwork* network);
NeGeneratedNetwork* ne_generated_network_add_ref(NeGeneratedNetwork* network);
// Every network answers with itself after adding a reference, whatever the flag.
NeGeneratedNetwork* ne_generated_network_copy(NeGeneratedNetwork* network, uint8_t flag);
// Copies as many reals as the result counts from the block's variables (vector 5).
int32_t ne_generated_network_copy_states(NeGeneratedNetwork* network, const NeDaeArgsExt* args,
                                         PmRealVector* result, uint8_t flag);
void ne_generated_network_release_if_set(NeGeneratedNetwork* network);
NeGeneratedNetwork* ne_generated_network_add_ref_if_set(NeGeneratedNetwork* network);

// Method j and allocator j through the record.
int32_t ne_generated_network_evaluate(NeGeneratedNetwork* network, int j, const NeDaeArgsExt* args,
                                      void* result);
void* ne_generated_network_allocate(NeGeneratedNetwork* network, int j, PmAllocator* allocator);

// The shape of a method's result, for plants that describe their allocators by a table:
// kind 'P' a rows x columns pattern with nnz entries, 'R', 'I', 'B' a real, int or flag
// vector of rows entries.
struct NeNetworkResultShape {
    char kind;
    uint32_t rows;
    uint32_t columns;
    uint32_t nnz;
};
// A new zero-filled result of that shape; NULL when the allocation fails.
void* ne_generated_network_result_new(const NeNetworkResultShape& shape, PmAllocator* allocator);
// Writes a result of that shape as all zero (a pattern's column starts and rows, a vector's
// entries): a method writes its whole result, as the engine may hand it a result of its own.
void ne_generated_network_write_zero(void* result, const NeNetworkResultShape& shape);

// A zero-filled record with the given allocator copied in, reference count 1 and the
// four hooks above installed; NULL when the allocation fails. Builders fill the rest.
NeGeneratedNetwork* ne_generated_network_new(PmAllocator* allocator);
