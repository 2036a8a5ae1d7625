// Every plant's mapping record as the host receives it at run-time set-up: the map that
// `msp-sim describe` prints (element names, block paths, order, dimensions and where each data
// address points), two blocks' records over their own memory, and the task record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/mr_target_instance.h"
#include "host/model_mapping.h"
#include "plants/Cravenna/cravenna_model.h"
#include "plants/Fendrow/fendrow_model.h"
#include "plants/Ludmere/ludmere_model.h"
#include "plants/Obrelle/obrelle_model.h"
#include "plants/Pellisand/pellisand_model.h"
#include "plants/Samquist/samquist_model.h"
#include "plants/Tarnwick/tarnwick_model.h"
#include "tests/plants/module_run.h"

namespace {

// Where an element's data lies: host state k, or work piece k (its place in the plant's
// SimState table of pieces).
struct Target {
    bool state;
    int index;
};
constexpr Target X(int k) { return {true, k}; }
constexpr Target P(int k) { return {false, k}; }

struct Element {
    const char* name;
    const char* path;  // as printed: a line break shows as \n
    const char* dims;
    Target target;
};

struct PlantMap {
    const char* plant;
    const char* module;
    const MrTargetSimState* (*layout)();  // nullptr: the plant's addresses are states only
    int addresses;
    std::vector<Element> elements;
};

const char* const kTw = "Tarnwick/Signal-PS\\nConverter";
const char* const kFw = "Fendrow/Signal-PS\\nConverter";
const char* const kLm = "Ludmere/Signal-PS\\nConverter";

const std::vector<PlantMap>& plants() {
    static const std::vector<PlantMap> table = {
        {"Tarnwick",
         TARNWICK_MODULE,
         [] { return &Tarnwick_simstate_layout(); },
         15,
         {{"Discrete", "", "[1, 1]", P(0)},
          {"FirstOutput", "", "[1, 1]", P(1)},
          {"Tarnwick.Signal_PS_Converter.outputFiltered_939268411_0", kTw, "[1, 1]", X(2)},
          {"Tarnwick.Signal_PS_Converter.outputFiltered_939268411_1", kTw, "[1, 1]", X(3)},
          {"Discrete", "", "[2, 1]", P(4)},
          {"Discrete", "", "[1, 1]", P(2)},
          {"FirstOutput", "", "[1, 1]", P(3)},
          {"Tarnwick.outputFiltered_1616329307_0", "Tarnwick/Solver\\nConfiguration", "[1, 1]",
           X(4)},
          {"Discrete", "", "[2, 1]", P(6)},
          {"Discrete", "", "[13, 1]", P(5)},
          {"Tarnwick.DC_Motor.i_L", "Tarnwick/DC Motor", "[1, 1]", X(5)},
          {"Tarnwick.Ideal_Rotational_Motion_Sensor.phi", "Tarnwick/Ideal Rotational Motion Sensor",
           "[1, 1]", X(6)},
          {"ir_input_derivative_0", "", "[1, 1]", X(7)},
          {"Tarnwick.Revolute_Joint.Rz.q", "Tarnwick/Revolute Joint", "[1, 1]", X(0)},
          {"Tarnwick.Revolute_Joint.Rz.w", "Tarnwick/Revolute Joint", "[1, 1]", X(1)}}},
        {"Fendrow",
         FENDROW_MODULE,
         [] { return &Fendrow_simstate_layout(); },
         11,
         {{"Discrete", "", "[1, 1]", P(0)},
          {"FirstOutput", "", "[1, 1]", P(1)},
          {"Fendrow.Signal_PS_Converter.outputFiltered_727380233_0", kFw, "[1, 1]", X(0)},
          {"Fendrow.Signal_PS_Converter.outputFiltered_727380233_1", kFw, "[1, 1]", X(1)},
          {"Discrete", "", "[2, 1]", P(2)},
          {"Discrete", "", "[13, 1]", P(3)},
          {"Fendrow.DC_Motor.i_L", "Fendrow/DC Motor", "[1, 1]", X(2)},
          {"Fendrow.Rotational_Spring.phi", "Fendrow/Rotational Spring", "[1, 1]", X(3)},
          {"Fendrow.Ideal_Rotational_Motion_Sensor.phi", "Fendrow/Ideal Rotational Motion Sensor",
           "[1, 1]", X(4)},
          {"Fendrow.Inertia3.w", "Fendrow/Inertia3", "[1, 1]", X(5)},
          {"Fendrow.Ideal_Rotational_Motion_Sensor3.phi", "Fendrow/Ideal Rotational Motion Sensor3",
           "[1, 1]", X(6)}}},
        {"Cravenna",
         CRAVENNA_MODULE,
         [] { return &Cravenna_simstate_layout(); },
         4,
         {{"", "", "[2, 1]", P(0)},
          {"", "", "[2, 1]", P(1)},
          {"Cravenna.Revolute_Joint_1.Rz.q", "Cravenna/Revolute Joint 1", "[1, 1]", X(0)},
          {"Cravenna.Revolute_Joint_1.Rz.w", "Cravenna/Revolute Joint 1", "[1, 1]", X(1)}}},
        {"Pellisand",
         PELLISAND_MODULE,
         [] { return &Pellisand_simstate_layout(); },
         3,
         {{"", "", "[2, 1]", P(0)},
          {"Pellisand.Revolute_Joint_1.Rz.q", "Pellisand/Revolute Joint 1", "[1, 1]", X(0)},
          {"Pellisand.Revolute_Joint_1.Rz.w", "Pellisand/Revolute Joint 1", "[1, 1]", X(1)}}},
        {"Ludmere",
         LUDMERE_MODULE,
         [] { return &Ludmere_simstate_layout(); },
         8,
         {{"Ludmere.Signal_PS_Converter.outputFiltered_2018881178_0", kLm, "[1, 1]", X(0)},
          {"Ludmere.Signal_PS_Converter.outputFiltered_2018881178_1", kLm, "[1, 1]", X(1)},
          {"Ludmere.Rectangular_Joint.Px.p", "Ludmere/Rectangular Joint", "[1, 1]", X(2)},
          {"Ludmere.Rectangular_Joint.Py.p", "Ludmere/Rectangular Joint", "[1, 1]", X(3)},
          {"Ludmere.Rectangular_Joint.Px.v", "Ludmere/Rectangular Joint", "[1, 1]", X(4)},
          {"Ludmere.Rectangular_Joint.Py.v", "Ludmere/Rectangular Joint", "[1, 1]", X(5)}}},
        {"Samquist",
         SAMQUIST_MODULE,
         [] { return &Samquist_simstate_layout(); },
         12,
         // The heated box numbers its work pieces from 1: piece k is entry k - 1 of its table.
         {{"DSTATE", "", "[1, 1]", P(0)},
          {"Discrete", "", "[2, 1]", P(1)},
          {"Discrete", "", "[2, 1]", P(2)},
          {"Samquist.Thermal_Mass.T", "Samquist/Thermal Mass", "[1, 1]", X(0)},
          {"Samquist.Thermal_Resistor.T", "Samquist/Thermal Resistor", "[1, 1]", X(1)},
          {"Samquist.Conductive_Heat_Transfer.Q", "Samquist/Conductive Heat Transfer", "[1, 1]",
           X(2)},
          {"Samquist.Thermal_Mass1.T", "Samquist/Thermal Mass1", "[1, 1]", X(3)},
          {"Samquist.Controlled_Voltage_Source.i", "Samquist/Controlled Voltage Source", "[1, 1]",
           X(4)},
          {"Samquist.Radiative_Heat_Transfer.Q", "Samquist/Radiative Heat Transfer", "[1, 1]",
           X(5)},
          {"Samquist.Thermal_Resistor.Q", "Samquist/Thermal Resistor", "[1, 1]", X(6)},
          {"ir_dummy_derivative_0", "", "[1, 1]", X(7)},
          {"ir_replaced_dot_0", "", "[1, 1]", X(8)}}},
        {"Obrelle",
         OBRELLE_MODULE,
         [] { return &Obrelle_simstate_layout(); },
         7,
         // The state pointers: the third, second and first work pieces, then the states.
         {{"", "", "[2, 1]", P(2)},
          {"", "", "[2, 1]", P(1)},
          {"", "", "[2, 1]", P(0)},
          {"Obrelle.Revolute_Joint_1.Rz.q", "Obrelle/Revolute Joint 1", "[1, 1]", X(0)},
          {"Obrelle.Revolute_Joint_1.Rz.w", "Obrelle/Revolute Joint 1", "[1, 1]", X(1)},
          {"Obrelle.Revolute_Joint_2.Rz.q", "Obrelle/Revolute Joint 2", "[1, 1]", X(2)},
          {"Obrelle.Revolute_Joint_2.Rz.w", "Obrelle/Revolute Joint 2", "[1, 1]", X(3)}}},
        {"Norvanth",
         NORVANTH_MODULE,
         nullptr,
         2,
         {{"", "", "[2, 1]", X(0)}, {"", "", "[2, 1]", X(2)}}},
    };
    return table;
}

const PlantMap& plant(const std::string& name) {
    for (const PlantMap& p : plants())
        if (name == p.plant) return p;
    throw std::runtime_error("no map for " + name);
}

std::shared_ptr<msp::Module> module_of(const PlantMap& p) {
    static std::map<std::string, std::shared_ptr<msp::Module>> loaded;
    auto& m = loaded[p.plant];
    if (!m) m = std::make_shared<msp::Module>(p.module);
    return m;
}

// A started block of the plant with the host's answers to codes 95 and 96 chosen.
struct Started {
    msp::HostBlock host;
    Started(const PlantMap& p, double system_ran_word = 0.0, int system_tid = 0)
        : host(module_of(p), options(p, system_ran_word, system_tid)) {
        msp::sim::start_block(host);
    }
    ~Started() { host.call(kSsFlagTerminate); }
    static msp::HostBlock::Options options(const PlantMap& p, double system_ran_word,
                                           int system_tid) {
        msp::HostBlock::Options o;
        o.model_name = std::string(p.plant) + "_msp";
        o.system_ran_word = system_ran_word;
        o.system_tid = system_tid;
        return o;
    }
    const MrModelMappingInfo* mapping() const {
        return static_cast<const MrModelMappingInfo*>(host.registration().mapping);
    }
    // Byte offset of a target's data in the block's work memory (pieces) or its state index.
    std::string target_text(const PlantMap& p, Target t) {
        if (t.state) return "state " + std::to_string(t.index);
        auto* r = static_cast<MrTargetRecords*>(host.work_memory());
        const MrTargetSimState& l = *p.layout();
        const auto* a = static_cast<const char*>(mr_target_piece_address(r, l.pieces[t.index]));
        return "work +" + std::to_string(a - static_cast<const char*>(host.work_memory()));
    }
};

// The lines the map should print for a started block of the plant.
std::string expected_map(Started& b, const PlantMap& p) {
    std::string s;
    for (size_t k = 0; k < p.elements.size(); ++k) {
        const Element& e = p.elements[k];
        s += "  " + std::to_string(k) + ": \"" + e.name + "\", path \"" + e.path + "\", dims " +
             e.dims + ", " + b.target_text(p, e.target) + "\n";
    }
    return s;
}

// What describe printed from its "mapping:" line on: the header and the element lines.
std::pair<std::string, std::string> printed_map(const std::string& out) {
    const size_t at = out.find("mapping: ");
    if (at == std::string::npos) return {};
    const size_t eol = out.find('\n', at);
    return {out.substr(at, eol - at), out.substr(eol + 1)};
}

std::string header_of(const PlantMap& p) {
    return "mapping: " + std::to_string(p.elements.size()) + " elements, " +
           std::to_string(p.addresses) + " data addresses, target type \"float\", checksum";
}

// The map printed by describe, in the driver's block and by msp-sim in a fresh process, is the
// plant's table: names, block paths, order, dimensions and the targets of the data addresses.
TEST(PlantMapping, DescribePrintsThePlantsMap) {
    for (const PlantMap& p : plants()) {
        SCOPED_TRACE(p.plant);
        Started b(p);
        const std::string lines = expected_map(b, p);
        std::ostringstream out;
        msp::describe(b.host, out);
        const auto [head, body] = printed_map(out.str());
        EXPECT_EQ(head.substr(0, header_of(p).size()), header_of(p));
        EXPECT_EQ(body, lines);

        const auto c = plant_test::run_command("describe " + plant_test::sh(p.module));
        ASSERT_EQ(c.status, 0) << c.out;
        const auto [cli_head, cli_body] = printed_map(c.out);
        EXPECT_EQ(cli_head, head);
        EXPECT_EQ(cli_body, lines);
    }
}

// Where the plants name what a piece holds, the data address is that field of the plant's
// record: the filters' first-output flags and the unit delay's state.
TEST(PlantMapping, PiecesAreThePlantsFields) {
    auto address = [](Started& b, int k) { return b.mapping()->dataAddresses[k]; };
    {
        Started b(plant("Tarnwick"));
        auto* w =
            mr_target_plant<MrTarnwickWork>(static_cast<MrTargetRecords*>(b.host.work_memory()));
        EXPECT_EQ(address(b, 1), &w->first_voltage);
        EXPECT_EQ(address(b, 6), &w->first_rate);
        EXPECT_EQ(address(b, 9), &w->modes_c[0]);
    }
    {
        Started b(plant("Fendrow"));
        auto* w =
            mr_target_plant<MrFendrowWork>(static_cast<MrTargetRecords*>(b.host.work_memory()));
        EXPECT_EQ(address(b, 1), &w->first_output);
        EXPECT_EQ(address(b, 5),
                  mr_target_slot_modes(static_cast<MrTargetRecords*>(b.host.work_memory()), 0));
    }
    {
        Started b(plant("Samquist"));
        auto* w = mr_target_plant<MrSamquistWorkData>(
            static_cast<MrTargetRecords*>(b.host.work_memory()));
        EXPECT_EQ(address(b, 0), &w->delay_state);
        EXPECT_EQ(address(b, 1), &w->change_flag0);
    }
}

// Two blocks of a plant share the process-wide static map and nothing else: each record and
// its data addresses lie in the block's own memory, at the same places.
TEST(PlantMapping, TwoBlocksMapTheirOwnMemory) {
    for (const PlantMap& p : plants()) {
        SCOPED_TRACE(p.plant);
        Started a(p), b(p);
        const MrModelMappingInfo* ma = a.mapping();
        const MrModelMappingInfo* mb = b.mapping();
        ASSERT_NE(ma, nullptr);
        ASSERT_NE(mb, nullptr);
        EXPECT_NE(ma, mb);
        EXPECT_NE(ma->dataAddresses, mb->dataAddresses);
        EXPECT_EQ(ma->staticMap, mb->staticMap);
        ASSERT_EQ(ma->staticMap->numAddresses, p.addresses);
        auto inside = [](Started& s, const void* x) {
            const auto* c = static_cast<const char*>(x);
            const auto* w = static_cast<const char*>(s.host.work_memory());
            const auto* st = reinterpret_cast<const char*>(s.host.states());
            return (c >= w && c < w + s.host.registration().work_mem_size) ||
                   (c >= st && c < st + sizeof(double) * s.host.num_states());
        };
        auto offset = [](Started& s, const void* x) {
            const auto* c = static_cast<const char*>(x);
            const auto* st = reinterpret_cast<const char*>(s.host.states());
            return c >= st && c < st + sizeof(double) * s.host.num_states()
                       ? c - st
                       : -1 - (c - static_cast<const char*>(s.host.work_memory()));
        };
        for (int k = 0; k < p.addresses; ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(inside(a, ma->dataAddresses[k]));
            EXPECT_TRUE(inside(b, mb->dataAddresses[k]));
            EXPECT_FALSE(inside(b, ma->dataAddresses[k]));
            EXPECT_EQ(offset(a, ma->dataAddresses[k]), offset(b, mb->dataAddresses[k]));
        }
        // The block path keeps its line break in the record; describe only escapes it.
        for (int k = 0; k < ma->staticMap->numStates; ++k) {
            const MrMapStateEntry& e = ma->staticMap->states[k];
            EXPECT_STREQ(e.block, "Block_in_protected_model");
            EXPECT_EQ(std::strchr(e.pathAlias, '\n') != nullptr,
                      std::strstr(p.elements[k].path, "\\n") != nullptr);
            // A state element covers the continuous state it targets; a piece covers none.
            const Target t = p.elements[k].target;
            EXPECT_EQ(e.startState, t.state ? t.index : -1) << k;
        }
    }
}

// The record's fixed parts and its task record: the host's code-95 word and 0, its code-96
// int and the block's task id; the map's logging part with its flags cleared.
TEST(PlantMapping, RecordCarriesTheTaskRecord) {
    const double word = 2.5;
    for (const PlantMap& p : plants()) {
        SCOPED_TRACE(p.plant);
        Started b(p, word, 7);
        const MrModelMappingInfo* m = b.mapping();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->version, 1);
        EXPECT_EQ(m->path, nullptr);
        EXPECT_EQ(m->fullPath, nullptr);
        EXPECT_EQ(m->children, nullptr);
        EXPECT_EQ(m->numChildren, 0);
        ASSERT_NE(m->varDims, nullptr);
        EXPECT_EQ(m->varDims[0], nullptr);
        ASSERT_NE(m->logPointers, nullptr);
        EXPECT_EQ(m->logPointers[0], nullptr);
        EXPECT_EQ(m->logPointers[1], nullptr);
        ASSERT_NE(m->logging, nullptr);
        void* const* ran = m->logging->systemRan;
        double ran_word;
        std::memcpy(&ran_word, &ran[0], sizeof ran_word);
        EXPECT_EQ(ran_word, word);
        EXPECT_EQ(ran[1], nullptr);
        EXPECT_EQ(m->logging->systemTids[0], 7);
        EXPECT_EQ(m->logging->systemTids[1], m->logging->taskMap[0]);
        EXPECT_EQ(m->logging->taskMap[0], 0);  // the block's one rate is the top model's task 0

        const MrStaticMap& map = *m->staticMap;
        EXPECT_EQ(map.logging, &map.loggingPart);
        EXPECT_STREQ(map.targetType, "float");
        ASSERT_EQ(map.numDataTypes, 1);
        EXPECT_STREQ(map.dataTypes[0].name, "double");
        EXPECT_STREQ(map.dataTypes[0].cName, "real_T");
        EXPECT_EQ(map.dataTypes[0].size, 8);
        for (int k = 0; k < map.loggingPart.count; ++k) EXPECT_EQ(map.loggingPart.flags[k], 0);
    }
}

// A code-96 answer of -2 enters the task record as 0 in the frame's modules.
TEST(PlantMapping, CodeMinusTwoBecomesZero) {
    Started b(plant("Tarnwick"), 0.0, -2);
    EXPECT_EQ(b.mapping()->logging->systemTids[0], 0);
}

// Run-time set-up of the rotary pendulum hands its real-time record over last, with code 64:
// the record's spare block is seven words, all 0, and its state pointers are the block's.
TEST(PlantMapping, ObrelleHandsItsModelRecordOver) {
    const auto c = plant_test::run_command("describe " + plant_test::sh(OBRELLE_MODULE));
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("generic callback codes:"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find(" 95 96 64\nmapping: 7 elements, 7 data addresses"), std::string::npos)
        << c.out;

    Started b(plant("Obrelle"));
    const MrModelMappingInfo* m = b.mapping();
    ASSERT_NE(m, nullptr);
    auto* w = mr_target_plant<MrObrelleWork>(static_cast<MrTargetRecords*>(b.host.work_memory()));
    EXPECT_EQ(m, &w->model_record.mapping.core.info);
    EXPECT_EQ(m->logPointers, w->model_record.spare);
    for (void* spare : w->model_record.spare) EXPECT_EQ(spare, nullptr);
    EXPECT_EQ(m->dataAddresses[0], w->kept2);
    EXPECT_EQ(m->dataAddresses[1], w->kept1);
    EXPECT_EQ(m->dataAddresses[2], w->kept0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m->dataAddresses[3 + k], b.host.states() + k);
}

// The motor-and-arm map's dimension entries: 0 the scalar, 1 the one-element column (an entry
// of its own, as the model's table lists it), 2 and 3 the work pieces of 2 and 13 reals; the
// converter's, the motor's and the joint's states use entry 1, the discrete elements and the
// solver's filtered output entry 0.
TEST(PlantMapping, TarnwickDimensionEntries) {
    Started b(plant("Tarnwick"));
    const MrStaticMap& map = *b.mapping()->staticMap;
    ASSERT_EQ(map.numDims, 4);
    const int32_t shapes[4][2] = {{1, 1}, {1, 1}, {2, 1}, {13, 1}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(map.dims[k].numDims, 2);
        EXPECT_EQ(map.dims[k].dims[0], shapes[k][0]);
        EXPECT_EQ(map.dims[k].dims[1], shapes[k][1]);
    }
    EXPECT_NE(map.dims[0].dims, map.dims[1].dims);
    const int32_t entry_of[15] = {0, 0, 1, 1, 2, 0, 0, 0, 2, 3, 1, 1, 1, 1, 1};
    for (int k = 0; k < 15; ++k) EXPECT_EQ(map.states[k].dims, entry_of[k]) << k;
}

}  // namespace
