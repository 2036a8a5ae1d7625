// The seesaw through the simulation loop: against the independent scipy model, and a saved
// SimState going on bit for bit in a fresh block; states of another plant or a damaged file
// are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/plants/Ludmere/module_fixture.h"

namespace {

using ludmere_test::simulate;

struct Row {
    double t, px;
};

// From oracle_ludmere.py (scipy Radau, rtol 1e-12, atol 1e-15): Px at the table times.
const Row kSlide[] = {
    // slide to the lower stop: --input 0=const:0.5
    {0.10, -0.00847187895559364}, {0.20, -0.0338216428411151}, {0.30, -0.0760712629533384},
    {0.40, -0.13522073116213},    {0.50, -0.211270047445549},  {0.60, -0.30421921180357},
    {0.70, -0.414068224236187},   {0.80, -0.494148292358227},  {0.90, -0.487519413686433},
    {1.00, -0.500072076721113},   {1.10, -0.500100192013431},  {1.20, -0.500106798743761},
    {1.30, -0.500110880842823},   {1.40, -0.500113413849715},  {1.50, -0.50011498817453},
};
const Row kRocking[] = {
    // rocking board: --input 0=sine:0.6,0.5,0
    {0.25, -0.00011834500325676}, {0.50, -0.0636384875738526}, {0.75, -0.269255975189175},
    {1.00, -0.487355680631235},   {1.25, -0.4936971239686},    {1.50, -0.419977461570987},
    {1.75, -0.157173164386333},   {2.00, 0.0988276692975949},  {2.25, 0.149208570392977},
    {2.50, 0.0828455538951984},   {2.75, -0.139846470834319},  {3.00, -0.369214554695672},
    {3.25, -0.431120698080188},   {3.50, -0.358793723971773},  {3.75, -0.103326838251478},
    {4.00, 0.147791161672964},
};

// Each table time is a run's stop time, where the integrator lands exactly. The error is taken
// relative to the travel of the brick in the scenario (0.5 m), so that the rows where Px passes
// zero count as much as the others.
void expect_matches(const char* input, const Row* rows, size_t n) {
    msp::sim::RunOptions opt;
    opt.integrator.rtol = 1e-8;
    opt.integrator.atol = 1e-10;
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const plant_test::Run r = simulate(input, rows[i].t, opt);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        double t = 0, px = 0;
        ASSERT_TRUE(plant_test::last_row(r.csv, &t, &px));
        EXPECT_EQ(t, rows[i].t);
        const double err = std::fabs(px - rows[i].px) / 0.5;
        worst = err > worst ? err : worst;
        EXPECT_LT(err, 1e-6) << input << " t " << rows[i].t << " Px " << px;
    }
    std::printf("%s: worst error %.3g of the travel\n", input, worst);
}

TEST(LudmereSimulation, SlidesToTheLowerStopAsTheReferenceModel) {
    expect_matches("0=const:0.5", kSlide, std::size(kSlide));
}

TEST(LudmereSimulation, RocksBetweenTheStopsAsTheReferenceModel) {
    expect_matches("0=sine:0.6,0.5,0", kRocking, std::size(kRocking));
}

// The board's step lifts the brick and it lands again (oracle_ludmere.py, the same scenario).
// Run as a user runs it, at the default tolerances: the steps stay short enough that the
// landing is not passed over, where a single long step would carry the brick through the
// board with nothing in its error test to notice.
TEST(LudmereSimulation, LandsOnTheBoardAfterABoardStep) {
    for (const Row& r : {Row{0.6, -0.246902124640954}, Row{1.0, -0.492656088075416}}) {
        const auto c =
            plant_test::run_command("run " + plant_test::sh(LUDMERE_MODULE) + " --stop " +
                                    std::to_string(r.t) + " --input 0=step:0.2,0,0.5");
        ASSERT_EQ(c.status, 0) << c.out;
        EXPECT_EQ(c.out.find("Warning"), std::string::npos) << c.out;
        double t = 0, px = 0;
        ASSERT_TRUE(plant_test::last_row(c.out, &t, &px));
        EXPECT_EQ(t, r.t);
        EXPECT_NEAR(px, r.px, 1e-4) << "t " << r.t;
    }
}

// Thrown off the board by a fast board, the brick goes where the equations no longer hold: the
// run says so once, with the time, through the runtime's warnings on standard error, and every
// row on standard output stays a row. Within the model's range nothing is said.
TEST(LudmereSimulation, WarnsOnceWhenTheBrickLeavesTheBoard) {
    const std::string thrown =
        "run " + plant_test::sh(LUDMERE_MODULE) + " --stop 4 --input 0=sine:3,0.5,0";
    const auto joined = plant_test::run_command(thrown);
    ASSERT_EQ(joined.status, 0) << joined.out;
    const std::string head = "Warning: At time ";
    const size_t at = joined.out.find(head);
    ASSERT_NE(at, std::string::npos) << joined.out;
    EXPECT_EQ(joined.out.find(head, at + 1), std::string::npos) << "warned twice";
    const size_t eol = joined.out.find('\n', at);
    const std::string warning = joined.out.substr(at, eol - at);
    EXPECT_NE(warning.find("off the board's surface, more than its own size (0.04 m)"),
              std::string::npos)
        << warning;
    // The time named lies within the run.
    const double when = std::strtod(warning.c_str() + head.size(), nullptr);
    EXPECT_GT(when, 0.0);
    EXPECT_LT(when, 4.0);

    std::FILE* p = popen((plant_test::sh(MSP_SIM) + " " + thrown + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::istringstream rows(out);
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line.rfind("time [s],", 0), 0u) << out;
    int count = 0;
    while (std::getline(rows, line)) {
        double v[2];
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &v[0], &v[1]), 2) << line;
        ++count;
    }
    EXPECT_GT(count, 5);

    for (const char* input : {"0=sine:0.6,0.5,0", "0=const:0.5"}) {
        const auto calm = plant_test::run_command("run " + plant_test::sh(LUDMERE_MODULE) +
                                                  " --stop 4 --input " + input);
        ASSERT_EQ(calm.status, 0) << calm.out;
        EXPECT_EQ(calm.out.find("Warning"), std::string::npos) << input;
    }
}

// A run restored in a fresh process from the state saved mid-run continues exactly like the
// run that saved it.
TEST(LudmereSimulation, SavedStateContinuesBitForBitInAFreshProcess) {
    const std::string base =
        "run " + plant_test::sh(LUDMERE_MODULE) + " --stop 2.5 --input 0=sine:0.6,0.5,0";
    plant_test::expect_restore_continues(base, "1", ::testing::TempDir() + "ludmere_state.txt");
}

TEST(LudmereSimulation, ForeignOrDamagedStateFilesAreRefused) {
    plant_test::expect_norvanth_state_and_edit_refused(
        "run " + plant_test::sh(LUDMERE_MODULE) + " --stop 1 --input 0=const:0.5", NORVANTH_MODULE,
        "ludmere");
}

}  // namespace
