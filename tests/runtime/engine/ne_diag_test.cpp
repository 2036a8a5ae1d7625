#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/engine/ne_diag_renderer.h"
#include "runtime/engine/ne_diag_tree.h"
#include "runtime/engine/ne_message_table.h"
#include "runtime/engine/ne_sim_data_values.h"
#include "tests/runtime/foundation/alloc_fixture.h"

namespace {

const std::string kNotice = "... (Truncated error message at maximum length of buffer.)\n";
const std::string kEmpty =
    "Unexpected internal error: diagnostic error message requested but tree is empty.";

// A tree and a renderer over one counting allocator that must end with no live block.
class DiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree = ne_diag_tree_create(alloc.get());
        renderer = ne_diag_renderer_create(alloc.get());
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(renderer, nullptr);
    }
    void TearDown() override {
        tree->destroy(tree);
        renderer->release(renderer);
        EXPECT_EQ(alloc.live(), 0);
        EXPECT_FALSE(alloc.bad_release);
    }
    NeDiagNode* root() { return &tree->priv->root_view; }
    std::string render(const NeDiagNode* n) { return renderer->render(renderer, n); }
    std::string render_root() { return render(root()); }

    msp_test::CountingAllocator alloc;
    NeDiagTree* tree = nullptr;
    NeDiagRenderer* renderer = nullptr;
};

// Text lengths around the 16,384-byte limit: 16,382 characters stay whole,
// 16,383 or more keep their first 16,324 and end with the 59-character notice.
TEST_F(DiagTest, FormattingLimit) {
    ASSERT_EQ(kNotice.size(), 59u);
    struct Case {
        size_t length;
        bool truncated;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{16381, false}, Case{16382, false},
                         Case{16383, true}, Case{16384, true}, Case{40000, true}}) {
        std::string body;
        for (size_t i = 0; i < c.length; ++i) body += static_cast<char>('a' + i % 26);
        const char* fmt = "%s";
        EXPECT_EQ(ne_diag_add(tree, 0, fmt, body.c_str()), fmt);
        const std::string text = root()->text;
        if (!c.truncated) {
            EXPECT_EQ(text, body) << c.length;
        } else {
            EXPECT_EQ(text.size(), 16383u) << c.length;
            EXPECT_EQ(text.substr(0, 16324), body.substr(0, 16324)) << c.length;
            EXPECT_EQ(text.substr(16324), kNotice) << c.length;
        }
        EXPECT_EQ(render_root(), text + "\n");
        tree->reset(tree);
    }
}

// The limit applies to the formatted text, not to the arguments.
TEST_F(DiagTest, FormattedArgumentsCountTowardsLimit) {
    std::string arg(16380, 'x');
    ne_diag_add(tree, 0, "%s%d", arg.c_str(), 123);  // 16,383 characters in all
    EXPECT_EQ(std::string(root()->text).substr(16324), kNotice);
    tree->reset(tree);
    ne_diag_add(tree, 0, "%s%d", arg.c_str(), 12);  // 16,382 characters
    EXPECT_EQ(std::string(root()->text), arg + "12");
    EXPECT_STREQ(root()->key, "%s%d");
}

TEST_F(DiagTest, RenderedTrees) {
    // The default node, before anything is reported and after a reset.
    EXPECT_EQ(render_root(), kEmpty + "\n");

    // Operations open a node, sub-operations report beneath it, then the node is set.
    NeDiagNode* outer = tree->new_node(tree);
    NeDiagNode* mid = tree->new_node(tree);
    ne_diag_add(tree, 0, "deep %d", 2);
    ne_diag_add(tree, 0, "deep %s", "again");
    ne_diag_set_node(tree, mid, 0, "middle");
    ne_diag_add(tree, 0, "second child");
    ne_diag_set_node(tree, outer, 0, "outer %.1f", 1.5);
    EXPECT_EQ(render_root(),
              "outer 1.5\n"
              "...middle\n"
              "......deep 2\n"
              "......deep again\n"
              "...second child\n");
    // Rendering a sub-tree starts its depth at 0.
    EXPECT_EQ(render(mid), "middle\n...deep 2\n...deep again\n");
    // No node gives no text; the text before is released, and only once.
    EXPECT_EQ(renderer->render(renderer, nullptr), nullptr);

    EXPECT_EQ(tree->reset(tree), root());
    EXPECT_EQ(render_root(), kEmpty + "\n");
}

TEST_F(DiagTest, SetOnlyTheInnermostOpenNode) {
    NeDiagNode* outer = tree->new_node(tree);
    NeDiagNode* inner = tree->new_node(tree);
    ne_diag_set_node(tree, outer, 0, "outer");  // not innermost: ignored
    EXPECT_EQ(outer->text, nullptr);
    EXPECT_EQ(outer->key, nullptr);
    EXPECT_EQ(ne_diag_set_node_literal(tree, outer, 0, "k", "t"), nullptr);
    EXPECT_EQ(outer->text, nullptr);
    ne_diag_set_node(tree, inner, 7, "inner");
    EXPECT_EQ(inner->id, 7);
    ne_diag_set_node(tree, inner, 0, "again");  // already set and closed
    EXPECT_STREQ(inner->text, "inner");
    // The root view only shows a top-level node once it is set.
    EXPECT_STREQ(root()->text, kEmpty.c_str());
    ne_diag_set_node(tree, outer, 0, "outer");
    EXPECT_EQ(render_root(), "outer\n...inner\n");
}

TEST_F(DiagTest, SecondTopLevelNodeReplacesFirst) {
    ne_diag_add(tree, 0, "first");
    EXPECT_EQ(render_root(), "first\n");
    NeDiagNode* second = tree->new_node(tree);
    // The first node is gone; the root view must not show it.
    EXPECT_EQ(render_root(), kEmpty + "\n");
    ne_diag_set_node(tree, second, 0, "second");
    EXPECT_EQ(render_root(), "second\n");
}

TEST_F(DiagTest, DiscardRemovesASucceededOperation) {
    NeDiagNode* outer = tree->new_node(tree);
    ne_diag_add(tree, 0, "kept");
    NeDiagNode* ok = tree->new_node(tree);
    ne_diag_add(tree, 0, "under discarded");
    tree->discard_node(tree, outer);  // not innermost: ignored
    tree->discard_node(tree, ok);
    ne_diag_set_node(tree, outer, 0, "outer");
    EXPECT_EQ(render_root(), "outer\n...kept\n");

    // Discarding a top-level node leaves the tree without one.
    NeDiagNode* top = tree->new_node(tree);
    tree->discard_node(tree, top);
    EXPECT_EQ(tree->priv->top, nullptr);
    EXPECT_EQ(tree->priv->open->count(tree->priv->open), 0u);
    // A discarded node that held a child is not taken for a later report.
    ne_diag_add(tree, 0, "next");
    EXPECT_EQ(render_root(), "next\n");
}

TEST_F(DiagTest, PreformattedAndLiteralNodes) {
    NeDiagNode* n = tree->new_node(tree);
    // The text argument is not a format: its '%' characters survive.
    EXPECT_STREQ(ne_diag_set_node_text(tree, n, 0, "my:key", "100% %s done"), "my:key");
    EXPECT_STREQ(n->key, "my:key");
    EXPECT_EQ(render_root(), "100% %s done\n");

    // Literal texts are neither formatted nor bounded.
    const std::string long_text(20000, 'z');
    const char* key = ne_diag_add_literal(tree, 3, "sm:id", long_text.c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "sm:id");
    EXPECT_EQ(std::string(root()->text), long_text);
    EXPECT_EQ(root()->id, 3);
}

TEST_F(DiagTest, AttachTreeMovesTheOtherTopLevelNode) {
    NeDiagTree* other = ne_diag_tree_create(alloc.get());
    ASSERT_NE(other, nullptr);
    NeDiagNode* o = other->new_node(other);
    ne_diag_add(other, 0, "other child");
    ne_diag_set_node(other, o, 0, "other");

    NeDiagNode* mine = tree->new_node(tree);
    tree->attach_tree(tree, other);
    ne_diag_set_node(tree, mine, 0, "mine");
    EXPECT_EQ(render_root(), "mine\n...other\n......other child\n");
    // The other tree is empty again and shows its default node.
    EXPECT_EQ(other->priv->top, nullptr);
    EXPECT_EQ(render(&other->priv->root_view), kEmpty + "\n");

    // With no node open the moved node replaces this tree's top-level node.
    ne_diag_add(other, 0, "again");
    tree->attach_tree(tree, other);
    EXPECT_EQ(render_root(), "again\n");
    tree->attach_tree(tree, other);  // nothing to move: no change
    EXPECT_EQ(render_root(), "again\n");
    other->destroy(other);
}

// A reset empties the tree whatever was done to it since the last one; a reset with nothing
// reported in between (the common case before each simulator call) leaves it showing the default.
TEST_F(DiagTest, ResetEmptiesTheTreeAfterEveryKindOfReport) {
    NeDiagTree* other = ne_diag_tree_create(alloc.get());
    ASSERT_NE(other, nullptr);
    const std::vector<std::function<void()>> reports = {
        [&] { ne_diag_add(tree, 0, "top"); },
        [&] {
            NeDiagNode* n = tree->new_node(tree);
            ne_diag_add(tree, 0, "child");
            ne_diag_set_node(tree, n, 0, "parent");
        },
        [&] { tree->new_node(tree); },  // left open
        [&] { tree->discard_node(tree, tree->new_node(tree)); },
        [&] { ne_diag_add_literal(tree, 4, "k", "literal"); },
        [&] {
            ne_diag_add(other, 0, "attached");
            tree->attach_tree(tree, other);
        },
    };
    for (size_t i = 0; i < reports.size(); ++i) {
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(ne_diag_tree_reset(tree), root()) << i;
            EXPECT_EQ(render_root(), kEmpty + "\n") << i;
            EXPECT_EQ(tree->priv->top, nullptr) << i;
            EXPECT_EQ(tree->priv->open->count(tree->priv->open), 0u) << i;
        }
        reports[i]();
        // An open node and a discarded one show nothing yet, but still leave work for a reset.
        if (i != 2 && i != 3) {
            EXPECT_NE(render_root(), kEmpty + "\n") << i;
        }
        ne_diag_tree_reset(tree);
        EXPECT_EQ(render_root(), kEmpty + "\n") << i;
        // A report after a reset still shows.
        ne_diag_add(tree, 0, "after %d", static_cast<int>(i));
        EXPECT_EQ(render_root(), "after " + std::to_string(i) + "\n");
    }
    ne_diag_tree_reset(tree);
    other->destroy(other);
}

TEST(DiagAlloc, ConstructorsFailCleanly) {
    EXPECT_TRUE(msp_test::fails_cleanly([](PmAllocator* a) { return ne_diag_tree_create(a); },
                                        [](NeDiagTree* t, PmAllocator*) { t->destroy(t); }));
    EXPECT_TRUE(msp_test::fails_cleanly([](PmAllocator* a) { return ne_diag_renderer_create(a); },
                                        [](NeDiagRenderer* r, PmAllocator*) { r->release(r); }));
    EXPECT_TRUE(msp_test::fails_cleanly([](PmAllocator* a) { return ne_diagnostic_node_create(a); },
                                        [](NeDiagNode* n, PmAllocator*) { n->destroy(n); }));
}

// Running out of memory while reporting never crashes and never leaks.
TEST(DiagAlloc, ReportingUnderFailingAllocator) {
    for (long budget = 0; budget < 40; ++budget) {
        msp_test::CountingAllocator alloc;
        NeDiagTree* tree = ne_diag_tree_create(alloc.get());
        ASSERT_NE(tree, nullptr);
        alloc.fail_at = alloc.allocs + budget;
        NeDiagNode* outer = tree->new_node(tree);
        for (int i = 0; i < 7; ++i) ne_diag_add(tree, 0, "child %d", i);
        ne_diag_set_node(tree, outer, 0, "outer");
        // The literal form's result is the caller's failure text: never NULL.
        const char* failure = ne_diag_add_literal(tree, 0, "k", "t");
        ASSERT_NE(failure, nullptr) << budget;
        EXPECT_STREQ(failure, "k") << budget;
        tree->destroy(tree);
        EXPECT_EQ(alloc.live(), 0) << budget;
    }
}

}  // namespace
