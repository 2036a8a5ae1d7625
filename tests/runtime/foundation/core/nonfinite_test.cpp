#include "runtime/foundation/core/ne_nonfinite.h"

#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace {

TEST(NonFinite, ConstantsAndTests) {
    ne_nonfinite_init(8);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ne_nonfinite_inf(), inf);
    EXPECT_EQ(ne_nonfinite_minus_inf(), -inf);
    EXPECT_EQ(ne_nonfinite_inf_single(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ne_nonfinite_minus_inf_single(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ne_nonfinite_nan_single()), 0xFFC00000u);

    const double qnan = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000ull});
    const double snan = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001ull});
    const double max = std::numeric_limits<double>::max();
    struct Case {
        double x;
        int isnan, isinf;
    } cases[] = {{qnan, 1, 0}, {snan, 1, 0}, {-snan, 1, 0}, {inf, 0, 1},
                 {-inf, 0, 1}, {max, 0, 0},  {0.0, 0, 0},   {-0.0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(ne_nonfinite_isnan(c.x), c.isnan) << c.x;
        EXPECT_EQ(ne_nonfinite_isinf(c.x), c.isinf) << c.x;
    }
    const float fsnan = std::bit_cast<float>(std::uint32_t{0x7F800001u});
    EXPECT_EQ(ne_nonfinite_isnan_single(fsnan), 1);
    EXPECT_EQ(ne_nonfinite_isnan_single(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(ne_nonfinite_isinf_single(-std::numeric_limits<float>::infinity()), 1);
    EXPECT_EQ(ne_nonfinite_isinf_single(fsnan), 0);

    // A second initialisation changes nothing.
    ne_nonfinite_init(8);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(ne_nonfinite_nan()), 0xFFF8000000000000ull);
    EXPECT_EQ(ne_nonfinite_inf(), inf);
}

// Makes the program's own writable segments (its data, the runtime's constants among them)
// read-only; 0 when done.
int protect_program_data() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
                   for (int k = 0; k < info->dlpi_phnum; ++k) {
                       const ElfW(Phdr)& ph = info->dlpi_phdr[k];
                       if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0) continue;
                       const uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
                       const uintptr_t to =
                           (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
                       if (mprotect(reinterpret_cast<void*>(from), to - from, PROT_READ) != 0)
                           return 2;
                   }
                   return 1;  // the program is the first object: stop there
               },
               nullptr) == 1
               ? 0
               : 2;
}

// Simulation steps of blocks on several threads initialise the constants at once: doing so must
// write nothing. With the program's data read-only (in a child process), it must not fault.
TEST(NonFinite, InitialisingAgainWritesNothing) {
    EXPECT_EXIT(
        {
            // The exit goes through syscall, bound here: a first call would write its slot.
            syscall(SYS_getpid);
            if (protect_program_data() != 0) syscall(SYS_exit_group, 2);
            ne_nonfinite_init(8);
            syscall(SYS_exit_group, ne_nonfinite_isinf(ne_nonfinite_inf()) == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
