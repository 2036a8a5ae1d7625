// Thread identity and the registry mutex.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/os_sync.h"

namespace {

TEST(OsSync, ThreadIdsAreStablePerThreadAndDistinct) {
    const uint32_t main_id = msp_thread_id();
    EXPECT_EQ(msp_thread_id(), main_id);
    uint32_t other = main_id;
    std::thread([&] { other = msp_thread_id(); }).join();
    EXPECT_NE(other, main_id);
}

TEST(OsSync, MutexExcludes) {
    void* m = msp_mutex_create();
    ASSERT_NE(m, nullptr);
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int k = 0; k < 20000; ++k) {
                ASSERT_EQ(msp_mutex_wait(m), 0);
                ++counter;
                ASSERT_EQ(msp_mutex_release(m), 1);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 80000);
    msp_mutex_destroy(m);
}

// A mutex whose creation failed is reported as such, never as taken or given back.
TEST(OsSync, MissingMutexIsNotReportedHeld) {
    EXPECT_NE(msp_mutex_wait(nullptr), 0);
    EXPECT_NE(msp_mutex_release(nullptr), 1);
}

}  // namespace
