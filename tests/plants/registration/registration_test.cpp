// Every plant's output ports as its sizes registration announces them to the host: code 141
// for each port, and code 142 for each port of the modules that send it (Obrelle does not).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/driver/host_block.h"
#include "host/ss_codes.h"

namespace {

// The port arguments of the block's generic callbacks with this code, in order.
std::vector<int> ports_of(const msp::Registration& r, int code) {
    std::vector<int> ports;
    for (const auto& [c, port] : r.calls)
        if (c == code) ports.push_back(port);
    return ports;
}

TEST(PlantRegistration, OutputPortCallbacksOfEveryPlant) {
    const struct {
        const char* name;
        const char* module;
        std::vector<int> ports, with_142;
    } cases[] = {
        {"Norvanth", NORVANTH_MODULE, {0, 1}, {0, 1}},
        {"Tarnwick", TARNWICK_MODULE, {0, 1}, {0, 1}},
        {"Fendrow", FENDROW_MODULE, {0, 1}, {0, 1}},
        {"Samquist", SAMQUIST_MODULE, {0, 1, 2}, {0, 1, 2}},
        {"Ludmere", LUDMERE_MODULE, {0}, {0}},
        {"Cravenna", CRAVENNA_MODULE, {0}, {0}},
        {"Pellisand", PELLISAND_MODULE, {0}, {0}},
        {"Obrelle", OBRELLE_MODULE, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        msp::HostBlock b(std::make_shared<msp::Module>(c.module), {});
        b.initialize();
        EXPECT_EQ(b.take_error(), "") << c.name;
        EXPECT_EQ(ports_of(b.registration(), kSsGcbOutputPortByte), c.ports) << c.name;
        EXPECT_EQ(ports_of(b.registration(), kSsGcbOutputPortTriple), c.with_142) << c.name;
    }
}

}  // namespace
