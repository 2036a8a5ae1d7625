/*
 * Checks the simulation data record and the shared message buffer. A new record's private block
 * must be all zero, and each accessor must return a fixed, stable address inside that block.
 * Values written through an accessor must be read back unchanged by the matching getter function.
 * Rendering a diagnostic tree into the buffer cuts the text to the buffer's last byte, and falls
 * back to plain text when allocation fails. The solver-mismatch message puts the fixed sentence
 * first and cuts the long names at the end.
 */
#include "runtime/engine/ne_sim_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/engine/ne_diag_tree.h"

namespace {

using Accessor = void* (*)(NeSimData*);

// Pairs an accessor with its slot number and the byte offset it must land on.
struct Slot {
    int slot;
    // Real views sit 16 bytes apart and pattern views 32 bytes apart. The flags are single bytes
    // from 224 to 231, so the result byte is 232 and the next view is aligned up to 240.
    size_t offset;  // position of its item in the private record
    Accessor get;
};

// Accessor slot -> item position, read off the record's table by hand.
const Slot kSlots[] = {
    {0, 0, [](NeSimData* d) -> void* { return d->time(d); }},
    {1, 16, [](NeSimData* d) -> void* { return d->states(d); }},
    {2, 32, [](NeSimData* d) -> void* { return d->discrete_a(d); }},
    {3, 48, [](NeSimData* d) -> void* { return d->discrete_b(d); }},
    {4, 64, [](NeSimData* d) -> void* { return d->sample_hits(d); }},
    {5, 80, [](NeSimData* d) -> void* { return d->outputs(d); }},
    {6, 96, [](NeSimData* d) -> void* { return d->derivatives(d); }},
    {7, 112, [](NeSimData* d) -> void* { return d->zero_crossings(d); }},
    {11, 128, [](NeSimData* d) -> void* { return d->mass_values(d); }},
    {18, 144, [](NeSimData* d) -> void* { return d->inputs(d); }},
    {19, 160, [](NeSimData* d) -> void* { return d->input_offsets(d); }},
    {9, 176, [](NeSimData* d) -> void* { return d->aux_values(d); }},
    {16, 192, [](NeSimData* d) -> void* { return d->start_vector_a(d); }},
    {17, 208, [](NeSimData* d) -> void* { return d->start_vector_b(d); }},
    {20, 224, [](NeSimData* d) -> void* { return d->flag[0](d); }},
    {23, 227, [](NeSimData* d) -> void* { return d->flag[3](d); }},
    {27, 231, [](NeSimData* d) -> void* { return d->flag[7](d); }},
    {28, 232, [](NeSimData* d) -> void* { return d->result_flag(d); }},
    {8, 240, [](NeSimData* d) -> void* { return d->derivatives_alt(d); }},
    {13, 256, [](NeSimData* d) -> void* { return d->matrix_a_values(d); }},
    {15, 272, [](NeSimData* d) -> void* { return d->matrix_b_values(d); }},
    {10, 288, [](NeSimData* d) -> void* { return d->mass_pattern(d); }},
    {12, 320, [](NeSimData* d) -> void* { return d->matrix_a_pattern(d); }},
    {14, 352, [](NeSimData* d) -> void* { return d->matrix_b_pattern(d); }},
};

TEST(SimData, FreshRecordAndAccessorSlots) {
    NeSimData* d = ne_sim_data_create();
    ASSERT_NE(d, nullptr);
    // Every view {0, NULL}, every flag and the result byte 0.
    const NeSimDataPrivate zero{};
    // Compares the whole private block byte by byte with a zero-initialised one, so any field that
    // create sets to a nonzero value fails here.
    EXPECT_EQ(std::memcmp(d->priv, &zero, sizeof zero), 0);
    const char* base = reinterpret_cast<const char*>(d->priv);
    for (const Slot& s : kSlots) {
        void* item = s.get(d);
        // The offset is measured from d->priv. For example, states must return priv + 16.
        EXPECT_EQ(static_cast<const char*>(item) - base, static_cast<ptrdiff_t>(s.offset))
            << s.slot;
        EXPECT_EQ(s.get(d), item) << s.slot;  // the same pointer on every call
    }
    // The record's destroy member must be the same function the free-standing destroy path ends
    // in.
    EXPECT_EQ(d->destroy, &ne_sim_data_free);
    ne_sim_data_destroy(d);
    // A null record must be accepted and ignored.
    ne_sim_data_destroy(nullptr);
}

TEST(SimData, WritesThroughAccessorsAreSeenLater) {
    NeSimData* d = ne_sim_data_create();
    double t = 1.25;
    *d->time(d) = NeSimView{1, &t};
    *d->flag[6](d) = 1;
    *d->result_flag(d) = 1;
    EXPECT_EQ(ne_sim_data_time(d)->count, 1u);
    EXPECT_EQ(ne_sim_data_time(d)->data[0], 1.25);
    EXPECT_EQ(*ne_sim_data_flag_6(d), 1);
    // Flag 5 stays 0 after flag 6 is set, so each flag is its own byte.
    EXPECT_EQ(*ne_sim_data_flag_5(d), 0);
    EXPECT_EQ(*ne_sim_data_result_flag(d), 1);
    d->destroy(d);
}

TEST(MessageBuffer, RenderedTreeIsCutTo1023Characters) {
    NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
    // A message of `length` characters renders as `kept` of them, with the line's end when it
    // fits.
    struct Case {
        size_t length;
        size_t kept;
        bool line_end;
    };
    const std::string longest(2000, 'e');
    for (const Case& c :
         {Case{0, 0, true}, Case{5, 5, true}, Case{1021, 1021, true}, Case{1022, 1022, true},
          Case{1023, 1023, false}, Case{2000, 1023, false}}) {
        NeDiagNode* root = tree->reset(tree);
        ne_diag_add_literal(tree, 0, "k", longest.substr(0, c.length).c_str());
        char* buf = ne_diag_text_to_buffer(root);
        // Every rendering returns the same shared buffer, not a fresh allocation.
        EXPECT_EQ(buf, ne_message_buffer());
        std::string expected(c.kept, 'e');
        if (c.line_end) expected.push_back('\n');
        EXPECT_EQ(std::string(buf), expected) << c.length;
        // The final byte of the buffer must always be the terminator, however long the input.
        EXPECT_EQ(buf[NE_MESSAGE_BUFFER_SIZE - 1], '\0');
    }
    // A nested report keeps its indentation.
    NeDiagNode* root = tree->reset(tree);
    NeDiagNode* outer = tree->new_node(tree);
    ne_diag_add(tree, 0, "inner %d", 1);
    ne_diag_set_node(tree, outer, 0, "outer");
    // The child line is printed after its parent and prefixed with "...".
    EXPECT_STREQ(ne_diag_text_to_buffer(root), "outer\n...inner 1\n");
    // An empty tree shows the default message.
    EXPECT_STREQ(ne_diag_text_to_buffer(tree->reset(tree)),
                 "Unexpected internal error: diagnostic error message requested but tree is "
                 "empty.\n");
    tree->destroy(tree);
}

// Out of memory while rendering: the error status must still carry a failure text.
TEST(MessageBuffer, RenderingWithoutMemoryStillGivesAText) {
    NeDiagTree* tree = ne_diag_tree_create(pm_default_allocator());
    NeDiagNode* root = tree->reset(tree);
    NeDiagNode* outer = tree->new_node(tree);
    ne_diag_add(tree, 0, "inner");
    ne_diag_set_node(tree, outer, 0, "outer %d", 7);
    PmAllocator* heap = pm_default_allocator();
    const PmAllocateFn saved = heap->allocate;
    // A captureless lambda converts to the allocate function pointer, so every allocation through
    // the default allocator now fails.
    heap->allocate = [](PmAllocator*, size_t, size_t) -> void* { return nullptr; };
    const std::string with_root(ne_diag_text_to_buffer(root));
    const std::string without_root(ne_diag_text_to_buffer(nullptr));
    // The real allocate function is put back before any further call allocates through this
    // allocator.
    heap->allocate = saved;
    // Without memory, only the root's own text comes out, with no child line and no newline.
    EXPECT_EQ(with_root, "outer 7");
    EXPECT_EQ(without_root,
              "Unexpected internal error: diagnostic error message requested but tree is empty.");
    tree->destroy(tree);
}

TEST(MessageBuffer, InconsistentSolverMessage) {
    EXPECT_STREQ(ne_inconsistent_solver_message("ode14x", "daessc"),
                 "Detected inconsistent solvers in the model reference hierarchy. Model was built "
                 "with ode14x, but the top model uses daessc. Use the same solver in the top model "
                 "and all referenced models.");
    // Names too long for the buffer are cut instead of overrunning it.
    const std::string huge(3000, 's');
    const char* text = ne_inconsistent_solver_message(huge.c_str(), "daessc");
    // A 3000-character name fills the buffer, so the text is exactly one byte short of the buffer
    // size.
    EXPECT_EQ(std::strlen(text), NE_MESSAGE_BUFFER_SIZE - 1);
    // An rfind from position 0 only matches a prefix. Together with the next find, this shows the
    // lead sentence comes first and the cut falls on the long name.
    EXPECT_EQ(std::string(text).rfind("Model was built with sss", 0), std::string::npos);
    EXPECT_NE(std::string(text).find("Model was built with sss"), std::string::npos);
}

}  // namespace
