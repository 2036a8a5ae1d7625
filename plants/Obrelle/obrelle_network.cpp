// The friction lookup network: its record values, its table and its three lookup methods.
#include "plants/Obrelle/obrelle_network.h"

#include <array>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/lookup/pm_lookup.h"

namespace {

using namespace ne_network_shape;

const NeIoVariable kInputs[] = {{"PS_Lookup_Table_1D1.I", 1, 1, "rad/s", "PS_Lookup_Table_1D1.I"}};
const NeIoVariable kOutputs[] = {{"PS_Lookup_Table_1D1.O", 1, 1, "N*m", "PS_Lookup_Table_1D1.O"}};
const NeQuantityRecord kObservables[] = {
    {"PS_Lookup_Table_1D1.I",
     "Obrelle/PS Lookup Table (1D)1",
     1,
     1,
     "rad/s",
     1e-06,
     "rad/s",
     0,
     1,
     0,
     1,
     1,
     {},
     "x"},
    {"PS_Lookup_Table_1D1.O",
     "Obrelle/PS Lookup Table (1D)1",
     1,
     1,
     "N*m",
     1e-06,
     "J",
     0,
     1,
     0,
     1,
     1,
     {},
     "f"},
};

// The values are the plant's data (generated once; see gen_obrelle_table.py).
const double kValues[OBRELLE_TABLE_SIZE] = {
#include "plants/Obrelle/obrelle_table.inc"
};

// Computed from both ends, so that the array is exactly symmetric and its middle is 0.0.
const std::array<double, OBRELLE_TABLE_SIZE> kBreakpoints = [] {
    std::array<double, OBRELLE_TABLE_SIZE> bp{};
    for (size_t k = 0; k <= 1000; ++k) {
        bp[k] = -1.0 + static_cast<double>(k) * 0.001;
        bp[2000 - k] = 1.0 - static_cast<double>(k) * 0.001;
    }
    return bp;
}();

// Result shapes: every result is empty except the input-output patterns (1 x 1, one entry
// in methods 59 and 64), f, df/dx and the two observables.
constexpr std::array<NeNetworkResultShape, NE_NETWORK_METHOD_COUNT> shapes() {
    std::array<NeNetworkResultShape, NE_NETWORK_METHOD_COUNT> s{};
    for (auto& r : s) r = R();
    for (int j : {0, 3, 5, 11, 13, 24, 30, 32, 34, 37, 47, 49, 51, 53, 55, 92, 110}) s[j] = P(0, 0);
    for (int j : {7, 9, 15, 17, 26, 28, 36, 38, 50, 94, 96, 111, 112, 113}) s[j] = P(0, 1);
    for (int j : {58, 60, 62}) s[j] = P(1, 0);
    for (int j : {57, 66}) s[j] = P(1, 1);
    for (int j : {59, 64}) s[j] = P(1, 1, 1);
    for (int j : {61, 65}) s[j] = R(1);
    for (int j : {84, 98, 99, 100}) s[j] = R(2);
    for (int j : {43, 68, 71, 73, 75, 83, 85, 86, 87, 102, 103, 104}) s[j] = I();
    for (int j : {2, 20, 21, 22, 23, 40, 44, 45, 76, 77, 78, 79, 116, 117}) s[j] = B();
    s[101] = B(2);
    return s;
}
constexpr std::array<NeNetworkResultShape, NE_NETWORK_METHOD_COUNT> kShapeArray = shapes();
constexpr const NeNetworkResultShape* kShapes = kShapeArray.data();

struct Lookup {
    double w[2], dw[2];
    size_t k;
    explicit Lookup(const double* x) {
        const size_t n = OBRELLE_TABLE_SIZE;
        pm_lookup_prelookup(w, dw, &k, kBreakpoints.data(), x, &n);
    }
    double value() const {
        double f;
        pm_lookup_interp_1d(&f, w, dw, &k, kValues);
        return f;
    }
    double slope() const {
        double d;
        pm_lookup_interp_1d_derivative(&d, w, dw, &k, kValues);
        return d;
    }
};

int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    switch (j) {
        case 59:
        case 64:
            ne_generated_network_fill_pattern(r, {{0}});
            return 0;
        case 61:
            return Obrelle_network_lookup_output(nullptr, a, r);
        case 65:
            return Obrelle_network_lookup_slope(nullptr, a, r);
        case 84:
        case 99:
        case 100:
            return Obrelle_network_observables(nullptr, a, r);
        default:
            // Every other result is empty or all zero as allocated.
            return 0;
    }
}

}  // namespace

const double* Obrelle_network_breakpoints() { return kBreakpoints.data(); }
const double* Obrelle_network_values() { return kValues; }

int32_t Obrelle_network_lookup_output(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = Lookup(&a->inputs.data[0]).value();
    return 0;
}

int32_t Obrelle_network_lookup_slope(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = Lookup(&a->inputs.data[0]).slope();
    return 0;
}

int32_t Obrelle_network_observables(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    double* o = static_cast<PmRealVector*>(r)->data;
    o[0] = a->inputs.data[0];
    o[1] = Lookup(&a->inputs.data[0]).value();
    return 0;
}

NeGeneratedNetwork* Obrelle_network_system_create(PmAllocator* allocator) {
    NeGeneratedNetwork* g = ne_generated_network_new(allocator);
    if (g == nullptr) return nullptr;
    g->input_count = 1;
    g->output_count = 1;
    g->inputs = kInputs;
    g->outputs = kOutputs;
    g->counts[13 - 4] = 2;
    g->counts[14 - 4] = 2;
    g->tables[5] = kObservables;
    g->plant_data[0] = kBreakpoints.data();
    g->plant_data[1] = kValues;
    NeGeneratedNetworkSlots<evaluate, kShapes>::install(g);
    return g;
}
