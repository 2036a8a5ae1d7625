// The friction lookup network: its record values, its table and its three lookup methods.
#include "plants/Obrelle/obrelle_network.h"

#include <array>

#include "runtime/engine/ne_generated_network_fill.h"
#include "runtime/foundation/lookup/pm_lookup.h"

namespace {

using namespace ne_network_shape;

// The network has one scalar input and one scalar output, which is why the system record sets
// input_count and output_count to 1 and points at these two arrays.
const NeIoVariable kInputs[] = {{"PS_Lookup_Table_1D1.I", 1, 1, "rad/s", "PS_Lookup_Table_1D1.I"}};
const NeIoVariable kOutputs[] = {{"PS_Lookup_Table_1D1.O", 1, 1, "N*m", "PS_Lookup_Table_1D1.O"}};
// The two rows are in the same order as the values Obrelle_network_observables writes: row 0 is
// the input x and row 1 is the looked-up torque f.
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
    // Index 2000 - k mirrors index k, so both ends come from the same product k * 0.001: entry 1
    // is -0.999 and entry 1999 is 0.999, equal in magnitude. Index 1000 is written twice, and
    // writing index 2000 requires OBRELLE_TABLE_SIZE to be 2001.
    std::array<double, OBRELLE_TABLE_SIZE> bp{};
    for (size_t k = 0; k <= 1000; ++k) {
        bp[k] = -1.0 + static_cast<double>(k) * 0.001;
        bp[2000 - k] = 1.0 - static_cast<double>(k) * 0.001;
    }
    return bp;
}();

// Result shapes: every result is empty except the input-output patterns (1 x 1, one entry
// in methods 59 and 64), f, df/dx, the two observables and the record-table values.
constexpr NeNetworkResultShape kShapes[NE_NETWORK_METHOD_COUNT] = {
    P(0, 0), R(),     B(),     P(0, 0), R(),
    P(0, 0), R(),     P(0, 1), R(),     P(0, 1),  // 0-9
    R(),     P(0, 0), R(),     P(0, 0), R(),
    P(0, 1), R(),     P(0, 1), R(),     R(),  // 10-19
    B(),     B(),     B(),     B(),     P(0, 0),
    R(),     P(0, 1), R(),     P(0, 1), R(),  // 20-29
    P(0, 0), R(),     P(0, 0), R(),     P(0, 0),
    R(),     P(0, 1), P(0, 0), P(0, 1), R(),  // 30-39
    B(),     R(),     R(),     I(),     B(),
    B(),     R(),     P(0, 0), R(),     P(0, 0),  // 40-49
    P(0, 1), P(0, 0), R(),     P(0, 0), R(),
    P(0, 0), R(),     P(1, 1), P(1, 0), P(1, 1, 1),  // 50-59
    P(1, 0), R(1),    P(1, 0), R(),     P(1, 1, 1),
    R(1),    P(1, 1), R(),     I(),     R(),  // 60-69
    R(),     I(),     R(),     I(),     R(),
    I(),     B(),     B(),     B(),     B(),  // 70-79
    R(),     R(),     R(),     I(),     R(2),
    I(),     I(),     I(),     R(),     R(),  // 80-89
    R(),     R(),     P(0, 0), R(),     P(0, 1),
    R(),     P(0, 1), R(),     R(2),    R(2),  // 90-99
    R(2),    B(2),    I(),     I(),     I(),
    R(),     R(),     R(),     R(),     R(),  // 100-109
    P(0, 0), P(0, 1), P(0, 1), P(0, 1), R(),
    R(),     B(),     B(),     R(),     R(),  // 110-119
};

// Every lookup method builds its own Lookup from the first input. pm_lookup_prelookup fills the
// interval index k and the weights w and dw once, and value and slope only read them, so both
// interpolate within the same interval.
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

// Dispatches method index j to the real lookup work or to zero-filling. j indexes kShapes, so it
// must be below NE_NETWORK_METHOD_COUNT. The three observable methods share one writer.
int32_t evaluate(int j, const NeDaeArgsExt* a, void* r) {
    switch (j) {
        case NE_G59_Y_BLOCKS_PATTERN:
        case NE_G64_DYDU_PATTERN:
            // The single entry marks the 1 x 1 pattern as full: output 0 depends directly on input
            // 0.
            ne_generated_network_fill_pattern(r, {{0}});
            return 0;
        case NE_G61_OUTPUTS:
            return Obrelle_network_lookup_output(nullptr, a, r);
        case NE_G65_DYDU_VALUES:
            return Obrelle_network_lookup_slope(nullptr, a, r);
        case NE_G84_OBSERVABLES:
        case NE_G99_OBSERVABLES_RECORD:
        case NE_G100_OBSERVABLES_UNCALLED:
            return Obrelle_network_observables(nullptr, a, r);
        default:
            // Every other result is empty or all zero.
            ne_generated_network_write_zero(r, kShapes[j]);
            return 0;
    }
}

}  // namespace

// These return the same static arrays that the system record stores in plant_data.
const double* Obrelle_network_breakpoints() { return kBreakpoints.data(); }
const double* Obrelle_network_values() { return kValues; }

int32_t Obrelle_network_lookup_output(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    // The network argument is unused. Only inputs.data[0] is read and only data[0] is written, so
    // the result must hold at least one real.
    static_cast<PmRealVector*>(r)->data[0] = Lookup(&a->inputs.data[0]).value();
    return 0;
}

int32_t Obrelle_network_lookup_slope(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    static_cast<PmRealVector*>(r)->data[0] = Lookup(&a->inputs.data[0]).slope();
    return 0;
}

// Writes two reals, x and then f(x), matching the two kObservables rows.
int32_t Obrelle_network_observables(NeGeneratedNetwork*, const NeDaeArgsExt* a, void* r) {
    double* o = static_cast<PmRealVector*>(r)->data;
    o[0] = a->inputs.data[0];
    o[1] = Lookup(&a->inputs.data[0]).value();
    return 0;
}

// A failed ne_generated_network_new is passed on as NULL. On success, the record stores pointers
// to this file's static arrays, which outlive it.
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
    // Runs last, after every field is set, and binds evaluate and kShapes to the record's method
    // slots.
    NeGeneratedNetworkSlots<evaluate, kShapes>::install(g);
    return g;
}
