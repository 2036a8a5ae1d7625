// `msp-sim describe`: the registration of a module in readable form.
#include "host/driver/host_block.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "host/driver/commands.h"
#include "host/driver/escaped_text.h"
#include "host/model_mapping.h"

namespace msp {

namespace {

// Formats eight uppercase hex digits, so 255 becomes "0x000000FF".
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// unitId is 1-based into the registration's unit list, so 2 names units[1]. A value of 0 or one
// past the list prints "(none)".
std::string unit_text(const HostBlock& b, const SsPortRecord& p) {
    const auto& units = b.registration().units;
    if (p.unitId >= 1 && static_cast<size_t>(p.unitId) <= units.size())
        return "\"" + units[static_cast<size_t>(p.unitId) - 1] + "\"";
    return "(none)";
}

// With a null record array only the count is printed. Input ports are told apart by comparing the
// pointer with the block's inputs array, so only they show feedthrough.
void ports(HostBlock& b, std::ostream& out, const char* what, SsPortRecord* recs, int n) {
    out << what << ": " << n << "\n";
    for (int k = 0; k < n && recs; ++k) {
        const SsPortRecord& p = recs[k];
        out << "  " << k << ": width " << p.width << ", data type " << p.dataType << ", unit "
            << unit_text(b, p);
        if (recs == b.block().inputs) out << ", direct feedthrough " << p.directFeedthrough;
        out << "\n";
    }
}

// Installed slots with the flag that reaches each.
const char* slot_names[] = {"initialize sizes (0)",
                            "set work widths (111)",
                            "initialize sample times (101)",
                            "setup runtime resources (151)",
                            "cleanup runtime resources (152)",
                            "start (117)",
                            "process parameters (118)",
                            "time of next var hit (103)",
                            "outputs (104)",
                            "update (105)",
                            "derivatives (106)",
                            "projection (129)",
                            "zero crossings (108)",
                            "terminate (107)",
                            "mass matrix (136)",
                            "forcing function (137)",
                            "init system matrices (146)"};

// A text of the mapping record, quoted on one line (an absent one as empty).
std::string quoted(const char* text) {
    // A null text prints as "" and cannot be told apart from an empty one.
    return "\"" + escaped_text(text != nullptr ? text : "") + "\"";
}

// What a data address points at: one of the block's continuous states, a byte of its work
// memory, or neither.
std::string target_of(HostBlock& b, const void* address) {
    if (address == nullptr) return "none";
    // Addresses are compared as integers against the block's state array and then its work memory,
    // in that order.
    const auto a = reinterpret_cast<uintptr_t>(address);
    const int n = b.num_states();
    if (n > 0 && b.states() != nullptr) {
        const auto x0 = reinterpret_cast<uintptr_t>(b.states());
        // States are doubles, so an address 20 bytes past the first state prints "state 2 +4".
        const uintptr_t end = x0 + sizeof(double) * static_cast<size_t>(n);
        if (a >= x0 && a < end) {
            const uintptr_t off = a - x0;
            std::string t = "state " + std::to_string(off / sizeof(double));
            if (off % sizeof(double) != 0) t += " +" + std::to_string(off % sizeof(double));
            return t;
        }
    }
    // The work memory range uses the size in the registration, and this check is skipped when that
    // size is zero or negative.
    const int64_t bytes = b.registration().work_mem_size;
    if (b.work_memory() != nullptr && bytes > 0) {
        const auto w0 = reinterpret_cast<uintptr_t>(b.work_memory());
        if (a >= w0 && a < w0 + static_cast<uintptr_t>(bytes))
            return "work +" + std::to_string(a - w0);
    }
    return "outside the block";
}

std::string dims_text(const MrStaticMap& map, int32_t k) {
    // k indexes the map's dims table. Any index outside it, or a missing table, prints "?". Dims
    // {2, 3} print "[2, 3]".
    if (k < 0 || k >= map.numDims || map.dims == nullptr) return "?";
    const MrMapDims& d = map.dims[k];
    std::string t = "[";
    for (int32_t i = 0; i < d.numDims && d.dims != nullptr; ++i) {
        if (i > 0) t += ", ";
        t += std::to_string(d.dims[i]);
    }
    t += ']';
    return t;
}

// The mapping record handed over with code 64: one line per mapped element.
void describe_mapping(HostBlock& b, std::ostream& out) {
    // The registration keeps the record as an untyped pointer, and it is read with the
    // model-mapping layout.
    const auto* m = static_cast<const MrModelMappingInfo*>(b.registration().mapping);
    if (m == nullptr) {
        out << "mapping: none\n";
        return;
    }
    // Another version's layout is unknown: nothing past the version byte is read.
    if (m->version != kMrMappingVersion || m->staticMap == nullptr) {
        out << "mapping: version " << static_cast<int>(m->version)
            << (m->version == kMrMappingVersion ? ", no static map" : "") << " (not read)\n";
        return;
    }
    const MrStaticMap& map = *m->staticMap;
    out << "mapping: " << map.numStates << " elements, " << map.numAddresses
        << " data addresses, target type " << quoted(map.targetType) << ", checksum";
    // Each checksum word is printed in the same fixed-width hex as the SimState checksum.
    for (uint32_t w : map.checksum) out << " " << hex(w);
    out << "\n";
    // A null state array prints the header line alone, even when numStates is positive.
    for (int32_t k = 0; k < map.numStates && map.states != nullptr; ++k) {
        const MrMapStateEntry& e = map.states[k];
        out << "  " << k << ": " << quoted(e.name) << ", path " << quoted(e.pathAlias) << ", dims "
            << dims_text(map, e.dims) << ", ";
        // The index is checked against numAddresses before use. An out-of-range index is printed
        // as it stands instead of being followed.
        if (e.addressIndex < 0 || e.addressIndex >= map.numAddresses || m->dataAddresses == nullptr)
            out << "no data address " << e.addressIndex;
        else
            out << target_of(b, m->dataAddresses[e.addressIndex]);
        out << "\n";
    }
}

}  // namespace

// Reads only what earlier calls left in the SimStruct and the registration. It calls no module
// method, so it can also print a block whose set-up failed.
void describe(HostBlock& b, std::ostream& out) {
    SimStruct& S = b.block();
    const Registration& r = b.registration();
    out << "module: " << b.options().model_name << "\n";
    out << "model name: " << S.modelName << "\n";
    ports(b, out, "input ports", S.inputs, S.sizes[kSizesInputs]);
    ports(b, out, "output ports", S.outputs, S.sizes[kSizesOutputs]);
    out << "continuous states: " << S.sizes[kSizesContStates] << "\n";
    out << "discrete states: " << S.sizes[kSizesDiscStates] << "\n";
    const int nst = S.sizes[kSizesSampleTimes];
    // A negative count is printed as port-based, and the loop below then runs no times.
    out << "sample times: " << (nst < 0 ? std::string("port-based (-1)") : std::to_string(nst))
        << "\n";
    for (int k = 0; k < nst && S.sampleTimes && S.offsetTimes; ++k)
        out << "  " << k << ": period " << S.sampleTimes[k] << ", offset " << S.offsetTimes[k]
            << "\n";
    out << "zero-crossing signals: " << r.zc.size() << "\n";
    for (size_t k = 0; k < r.zc.size(); ++k)
        out << "  " << k << ": \"" << r.zc[k].name << "\", width " << r.zc[k].width
            << ", event mask " << r.zc[k].event_mask << "\n";
    out << "work memory: ";
    // A positive count is printed with the index and the byte size from the registration.
    if (S.workMem.count > 0)
        out << S.workMem.count << " entry, index " << S.workMem.index << ", " << r.work_mem_size
            << " bytes\n";
    else
        out << "none\n";
    out << "work vectors: iwork " << S.sizes[kSizesIWork] << ", rwork " << S.sizes[kSizesRWork]
        << ", pwork " << S.sizes[kSizesPWork] << ", modes " << S.sizes[kSizesModes] << "\n";
    // The mass matrix line appears only when nzmax is positive.
    if (S.massMatrix.nzmax > 0)
        out << "mass matrix: kind " << S.massMatrix.kind << ", at most " << S.massMatrix.nzmax
            << " entries\n";
    // The option word is cast to unsigned so that a negative int prints as its full 32-bit
    // pattern.
    out << "option word: " << hex(static_cast<uint32_t>(S.sizes[kSizesOptions])) << "\n";
    out << "SimState compliance: " << ssGetCompliance(&S) << "\n";
    out << "SimState checksum:";
    for (uint32_t w : S.registered.checksum) out << " " << hex(w);
    out << "\n";
    out << "identifier table: " << r.id_table.size() << " entries (model \"" << r.id_table_model
        << "\")\n";
    out << "host version: \"" << r.version << "\"\n";
    out << "registered methods: system initialize "
        << (S.registered.systemInitialize ? "yes" : "no") << ", system reset "
        << (S.registered.systemReset ? "yes" : "no") << ", periodic output/update "
        << (S.registered.periodicOutputUpdate ? "yes" : "no") << "\n";
    out << "installed methods:";
    const SsMethods& m = S.methods;
    // This list must keep the order of slot_names. The loop below pairs them by index, so a new
    // slot needs an entry in both.
    const bool set[] = {m.initializeSizes != nullptr,
                        m.setWorkWidths != nullptr,
                        m.initializeSampleTimes != nullptr,
                        m.setupRuntimeResources != nullptr,
                        m.cleanupRuntimeResources != nullptr,
                        m.start != nullptr,
                        m.processParameters != nullptr,
                        m.timeOfNextVarHit != nullptr,
                        m.outputs != nullptr,
                        m.update != nullptr,
                        m.derivatives != nullptr,
                        m.projection != nullptr,
                        m.zeroCrossings != nullptr,
                        m.terminate != nullptr,
                        m.massMatrix != nullptr,
                        m.forcingFunction != nullptr,
                        m.initSystemMatrices != nullptr};
    // The bound comes from slot_names, so set must have at least as many entries.
    for (size_t k = 0; k < sizeof slot_names / sizeof slot_names[0]; ++k)
        if (set[k]) out << "\n  " << slot_names[k];
    out << "\n";
    out << "generic callback codes:";
    // Only the callback codes are printed, not what they are bound to.
    for (const auto& c : r.calls) out << " " << c.first;
    out << "\n";
    describe_mapping(b, out);
}

namespace {

int describe_main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: msp-sim describe <module path or name>\n";
    // argc and argv count from the module argument, so "--help" is only recognised when it is the
    // sole argument.
    if (argc == 1 && asks_for_help(argv[0])) {
        std::cout << kUsage;
        return 0;
    }
    // A second argument is no option of describe: taken silently, "describe A B" described A.
    if (argc != 1) {
        if (argc > 1)
            std::cerr << "msp-sim describe: unexpected argument " << quote_name(argv[1]) << "\n";
        std::cerr << kUsage;
        return 2;
    }
    auto module = load_module(argv[0], resolve_module(argv[0]));
    HostBlock::Options opt;
    opt.model_name = module->default_model_name();
    HostBlock block(module, opt);
    // require_block receives the sizes that initialize returns, before any further call is made.
    block.require_block(block.initialize(), true);
    // The run buffers are allocated before the sample-time call, so that call finds them in place.
    block.allocate_run_buffers();
    block.call(kSsFlagInitializeSampleTimes);
    // Run-time set-up hands over the mapping record.
    if (!block.has_error()) block.call(kSsFlagSetupRuntimeResources);
    // The error is taken before printing, so whatever was registered still gets described. The
    // command then exits with 1.
    const std::string err = block.take_error();
    describe(block, std::cout);
    if (!err.empty()) {
        std::cerr << "error status: " << err << "\n";
        return 1;
    }
    return 0;
}

// The registrar is built during static initialization and adds this command to the shared list.
const CommandRegistrar reg{"describe", "describe <module>: print the block's registration",
                           describe_main};

}  // namespace

}  // namespace msp
