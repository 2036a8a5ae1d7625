// A copy of a block's work record taken with memory short at each of its allocations in turn:
// no copy (NULL) and nothing kept, or the whole copy, which puts the record back; the block's
// record is left as it was either way.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/mx.h"
#include "plants/Obrelle/obrelle_model.h"
#include "tests/plants/module_run.h"
#include "tests/plants/out_of_memory/alloc_faults.h"

namespace {

std::vector<unsigned char> bytes_of(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

TEST(DWorkBackupOutOfMemory, NoCopyOrAWholeOne) {
    ALLOC_FAULTS_NEED_HEAP();
    plant_test::Block b(std::make_shared<msp::Module>(OBRELLE_MODULE), "Obrelle_msp");
    SimStruct* S = &b.host.block();
    MrTargetRecords& r = b.records();
    auto* w = mr_target_plant<MrObrelleWork>(&r);
    w->kept1[3] = 9;
    r.slots[2].real_work = 1.5;
    const auto work = bytes_of(w, offsetof(MrObrelleWork, model_record));
    const auto slots =
        bytes_of(r.slots, sizeof r.slots[0] * static_cast<size_t>(r.simulator_count));

    alloc_faults::reset(-1);
    {
        alloc_faults::Window heap;
        mr_Obrelle_FreeDWorkBackup(mr_Obrelle_BackupDWork(S));
    }
    const long all = alloc_faults::allocations();
    ASSERT_GT(all, 1);
    for (long k = 0; k <= all; ++k) {
        MrDWorkBackup* copy = nullptr;
        const alloc_faults::FailingRun run = alloc_faults::run_failing(
            k, [&] { copy = mr_Obrelle_BackupDWork(S); }, true);
        EXPECT_FALSE(run.threw) << "allocation " << k;
        EXPECT_EQ(copy == nullptr, run.failed > 0) << "allocation " << k;
        EXPECT_EQ(bytes_of(w, work.size()), work) << "allocation " << k;
        EXPECT_EQ(bytes_of(r.slots, slots.size()), slots) << "allocation " << k;
        if (copy == nullptr) {
            EXPECT_EQ(alloc_faults::live(), 0) << "allocation " << k;
            continue;
        }
        w->kept1[3] = 0;
        r.slots[2].real_work = 0.0;
        EXPECT_TRUE(mr_Obrelle_RestoreDWork(S, copy)) << "allocation " << k;
        EXPECT_EQ(bytes_of(w, work.size()), work) << "allocation " << k;
        EXPECT_EQ(bytes_of(r.slots, slots.size()), slots) << "allocation " << k;
        mr_Obrelle_FreeDWorkBackup(copy);
    }
}

}  // namespace
