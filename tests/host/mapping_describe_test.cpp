// describe reads whatever a module hands over with code 64: a record it cannot read, entries
// whose indexes leave their tables and addresses outside the block are reported, not followed.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "host/driver/host_block.h"
#include "host/model_mapping.h"

namespace {

// The record the stand-in module hands over at every method call.
MrModelMappingInfo* g_record = nullptr;

void mex(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
    if (nlhs != -1) return;
    auto* S = reinterpret_cast<SimStruct*>(plhs[1]);
    S->mdlInfo->genericFcn(S, kSsGcbMappingInfo, 0, g_record);
}
void version(uint32_t* a, uint32_t* b) {
    *a = 0x0002020Bu;
    *b = 0x08000000u;
}

std::string described(MrModelMappingInfo* record, msp::MexFunctionFn entry = mex) {
    g_record = record;
    msp::HostBlock b(std::make_shared<msp::Module>("Mapper", entry, version), {});
    b.call(kSsFlagSetupRuntimeResources);
    std::ostringstream out;
    msp::describe(b, out);
    const std::string s = out.str();
    return s.substr(s.find("mapping:"));
}

const MrMapDims kDims[] = {{2, nullptr}};
double g_elsewhere[2];

// A static map of the given entries and address count, every entry's dims index 0.
template <size_t N>
MrStaticMap map_of(const MrMapStateEntry (&entries)[N], int32_t addresses) {
    MrStaticMap map{};
    map.states = entries;
    map.numStates = static_cast<int32_t>(N);
    map.numAddresses = addresses;
    map.dims = kDims;
    map.numDims = 1;
    map.targetType = "float";
    return map;
}

TEST(DescribeMapping, ReportsWhatItCannotRead) {
    EXPECT_EQ(described(nullptr), "mapping: none\n");

    MrModelMappingInfo m{};
    m.version = 2;
    EXPECT_EQ(described(&m), "mapping: version 2 (not read)\n");
    m.version = kMrMappingVersion;
    EXPECT_EQ(described(&m), "mapping: version 1, no static map (not read)\n");

    const MrMapStateEntry entries[] = {
        {0, -1, "Block_in_protected_model", "a \"quoted\" name", "A/B\nC", 0, 0, 0, 0, 0},
        {5, -1, "Block_in_protected_model", nullptr, nullptr, 0, 3, 0, 0, 0},
        {1, -1, "Block_in_protected_model", "x", "", 0, -1, 0, 0, 0},
        {2, -1, "Block_in_protected_model", "y", "", 0, 0, 0, 0, 0},
    };
    MrStaticMap map = map_of(entries, 2);
    void* addresses[2] = {&g_elsewhere[1], nullptr};
    m.staticMap = &map;
    m.dataAddresses = addresses;
    EXPECT_EQ(described(&m),
              "mapping: 4 elements, 2 data addresses, target type \"float\", checksum 0x00000000 "
              "0x00000000 0x00000000 0x00000000\n"
              "  0: \"a \\\"quoted\\\" name\", path \"A/B\\nC\", dims [], outside the block\n"
              "  1: \"\", path \"\", dims ?, no data address 5\n"
              "  2: \"x\", path \"\", dims ?, none\n"
              "  3: \"y\", path \"\", dims [], no data address 2\n");
}

// A stand-in that registers kWorkBytes of work memory at its first method call and points the
// record's data addresses at its first byte, its last and the one just past it.
constexpr int64_t kWorkBytes = 20;
void* g_work_addresses[3];

void work_mex(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
    if (nlhs != -1) return;
    auto* S = reinterpret_cast<SimStruct*>(plhs[1]);
    if (S->workMem.data == nullptr) S->workMemSize(S->hostHandle, 0, kWorkBytes);
    char* w = static_cast<char*>(S->workMem.data);
    g_work_addresses[0] = w;
    g_work_addresses[1] = w + kWorkBytes - 1;
    g_work_addresses[2] = w + kWorkBytes;
    S->mdlInfo->genericFcn(S, kSsGcbMappingInfo, 0, g_record);
}

TEST(DescribeMapping, WorkMemoryEndsAtItsRegisteredSize) {
    const MrMapStateEntry entries[] = {
        {0, -1, "Block_in_protected_model", "first", "", 0, 0, 0, 0, 0},
        {1, -1, "Block_in_protected_model", "last", "", 0, 0, 0, 0, 0},
        {2, -1, "Block_in_protected_model", "past", "", 0, 0, 0, 0, 0},
    };
    MrStaticMap map = map_of(entries, 3);
    MrModelMappingInfo m{};
    m.version = kMrMappingVersion;
    m.staticMap = &map;
    m.dataAddresses = g_work_addresses;
    const std::string text = described(&m, work_mex);
    EXPECT_NE(text.find("  0: \"first\", path \"\", dims [], work +0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  1: \"last\", path \"\", dims [], work +19\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  2: \"past\", path \"\", dims [], outside the block\n"),
              std::string::npos)
        << text;
}

}  // namespace
