// The block's records over its work memory: the frame's records, the slots, the block I/O, the
// scratch, and the simulators' work areas that hold more than one value after them.
#include <cstdint>

#include "bridge/mr_target_instance.h"
#include "bridge/mr_target_internal.h"

namespace {

// Whether a work area of count values lives in the block's records after the scratch (not in
// the plant's record, and more than the slot's one word).
bool in_block_records(int32_t count, int32_t at) { return at < 0 && count > 1; }

// What the work-memory layout depends on, gathered in one walk over the simulators.
struct Shape {
    int32_t widest_input = 0;
    int32_t starts = 0;  // port starts of all the simulators
    int64_t reals = 0;   // values of the real areas of more than one value
    int64_t ints = 0;    // and of the int32 ones
};
Shape shape_of(const MrTargetModel& m) {
    Shape s;
    for (int32_t i = 0; i < m.simulator_count; ++i) {
        const MrSimulatorDecl& d = m.simulators[i];
        s.widest_input = d.input_width > s.widest_input ? d.input_width : s.widest_input;
        s.starts += d.port_count >= 0 ? d.port_count + 1 : 0;
        if (in_block_records(d.mode_count, d.mode_at)) s.reals += d.mode_count;
        if (in_block_records(d.int_count, d.int_at)) s.ints += d.int_count;
    }
    return s;
}

int64_t records_bytes(const MrTargetModel& m, const Shape& s) {
    return mr_target_work_size(m.simulator_count, m.block_io_size, s.widest_input, s.starts);
}

// Bytes of the work areas kept after the scratch (8-aligned): the real areas of more
// than one value, then the int32 ones.
int64_t area_bytes(const Shape& s) {
    return s.reals + s.ints == 0 ? 0 : 8 + 8 * s.reals + 4 * s.ints;
}

int64_t work_bytes(const MrTargetModel& m, const Shape& s) {
    const int64_t records = records_bytes(m, s);
    const int64_t areas = area_bytes(s);
    return areas == 0 ? records : (records + 7) / 8 * 8 + areas;
}

char* area_start(MrTargetRecords* r, const Shape& s) {
    return reinterpret_cast<char*>(r) + (records_bytes(*r->model, s) + 7) / 8 * 8;
}

}  // namespace

namespace mr_target_detail {

// Simulator k's real (mode) work area: its slot's word, or its place after the scratch.
double* modes_of(MrTargetRecords* r, int32_t k) {
    const MrTargetModel& m = *r->model;
    const MrSimulatorDecl& d = m.simulators[k];
    if (d.mode_at >= 0)
        return reinterpret_cast<double*>(static_cast<char*>(mr_target_plant_work(r)) + d.mode_at);
    if (d.mode_count <= 1) return &r->slots[k].real_work;
    auto* p = reinterpret_cast<double*>(area_start(r, shape_of(m)));
    for (int32_t i = 0; i < k; ++i)
        if (in_block_records(m.simulators[i].mode_count, m.simulators[i].mode_at))
            p += m.simulators[i].mode_count;
    return p;
}

// Its int32 work area: its slot's word, or its place after all the real areas.
int32_t* ints_of(MrTargetRecords* r, int32_t k) {
    const MrTargetModel& m = *r->model;
    const MrSimulatorDecl& d = m.simulators[k];
    if (d.int_at >= 0)
        return reinterpret_cast<int32_t*>(static_cast<char*>(mr_target_plant_work(r)) + d.int_at);
    if (d.int_count <= 1) return &r->slots[k].int_work;
    const Shape s = shape_of(m);
    int64_t before = 0;
    for (int32_t i = 0; i < k; ++i)
        if (in_block_records(m.simulators[i].int_count, m.simulators[i].int_at))
            before += m.simulators[i].int_count;
    return reinterpret_cast<int32_t*>(reinterpret_cast<double*>(area_start(r, s)) + s.reals) +
           before;
}

// Lays the records out over the work memory.
void lay_out(MrTargetRecords* r, const MrTargetModel& m) {
    char* p = reinterpret_cast<char*>(r) + sizeof(MrTargetRecords);
    r->model = &m;
    r->plant_work = reinterpret_cast<char*>(r) + mr_target_plant_offset(m);
    r->simulator_count = m.simulator_count;
    r->slots = reinterpret_cast<MrSimSlot*>(p);
    p += sizeof(MrSimSlot) * m.simulator_count;
    r->block_io = reinterpret_cast<double*>(p);
    p += sizeof(double) * m.block_io_size;
    r->input_scratch = reinterpret_cast<double*>(p);
    p += sizeof(double) * shape_of(m).widest_input;
    r->port_starts = reinterpret_cast<int32_t*>(p);
}

// Simulator k's port starts: its stretch of the records' starts.
int32_t* starts_of(MrTargetRecords* r, int32_t k) {
    int32_t* p = r->port_starts;
    for (int32_t i = 0; i < k; ++i) p += r->model->simulators[i].port_count + 1;
    return p;
}

}  // namespace mr_target_detail

using namespace mr_target_detail;

int64_t mr_target_work_size_of(const MrTargetModel& m) { return work_bytes(m, shape_of(m)); }

double* mr_target_slot_modes(MrTargetRecords* r, int32_t k) { return modes_of(r, k); }

int32_t* mr_target_slot_ints(MrTargetRecords* r, int32_t k) { return ints_of(r, k); }
