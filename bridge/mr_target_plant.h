#pragma once
// A module over the target frame whose model has signal flow of its own: the frame's methods
// with the plant's outputs, update and zero crossings in place, the plant's record zeroed and
// initialised at run-time set-up, the periodic output/update method over the plant's passes and
// the instance's SimState in the plant's layout. Plant supplies:
//   using Work = ...;                                  its record after the frame's records
//   static void initialize(SimStruct*, Work*);         after the record is zeroed
//   static void outputs(SimStruct*, int tid);          may call frame_outputs; none: the frame's
//   static void update(SimStruct*, int tid);           may call frame_update; none: the frame's
//   static void zero_crossings(SimStruct*);
//   static const MrTargetSimState& simstate();
// and, when the model has a mapping record, hands it to the host after initialising:
//   static MrModelMappingInfo* mapping(MrTargetRecords*, Work*);
#include <cstring>

#include "bridge/mr_target.h"
#include "bridge/mr_target_instance.h"
#include "bridge/sfcn_callbacks.h"
#include "bridge/sfcn_frame.h"
#include "bridge/sfcn_ports.h"
#include "host/model_mapping.h"

template <class Plant>
struct MrTargetPlant {
    // The frame's own methods, for the plant's to call: filled at first use, so that no call
    // can find them empty whatever the order of set-up.
    static SfcnMethods& frame() {
        static SfcnMethods m = [] {
            SfcnMethods filled{};
            mr_target_fill_methods(filled);
            return filled;
        }();
        return m;
    }

    // The frame's outputs and update passes, for a plant method that has read every input,
    // answered the task ids the frame's methods skip and found the records: what those methods
    // do after the same checks, which a call through them would make again.
    static void frame_outputs(SimStruct* S, MrTargetRecords* r) {
        if (r->model != nullptr) mr_target_outputs(r, mr_target_states(S));
    }
    static void frame_update(SimStruct* S, MrTargetRecords* r) {
        if (r->model != nullptr) mr_target_update(r, mr_target_states(S));
    }
    // The plant's outputs and update methods, or the frame's for a plant that has none.
    static SsTidMethod outputs_method() {
        if constexpr (requires { Plant::outputs(nullptr, 0); })
            return Plant::outputs;
        else
            return frame().outputs;
    }
    static SsTidMethod update_method() {
        if constexpr (requires { Plant::update(nullptr, 0); })
            return Plant::update;
        else
            return frame().update;
    }

    static void setup_runtime(SimStruct* S) {
        frame().setup_runtime(S);
        auto* r = static_cast<MrTargetRecords*>(S->workMem.data);
        // A started block's set-up is refused: its record stays as it is.
        if (r == nullptr || r->model == nullptr || mr_target_started(r)) return;
        auto* w = mr_target_plant<typename Plant::Work>(r);
        std::memset(static_cast<void*>(w), 0, sizeof *w);
        Plant::initialize(S, w);
        if constexpr (requires { Plant::mapping(r, w); }) {
            if (MrModelMappingInfo* m = Plant::mapping(r, w))
                sfcn_gcb_call(S, kSsGcbMappingInfo, 0, m);
        }
    }
    static void periodic(SimStruct* S, int flag) {
        sfcn_check_input_ports(S, sfcn_frame().num_inputs);
        if (flag != 0 || !sfcn_periodic_record_given(S, sfcn_frame())) return;
        outputs_method()(S, 0);
        update_method()(S, 0);
    }
    static mxArray* get_simstate(SimStruct* S) {
        return mr_target_get_simstate(S, Plant::simstate());
    }
    static void set_simstate(SimStruct* S, const mxArray* v) {
        mr_target_set_simstate(S, v, Plant::simstate());
    }

    // Installs the model and the methods into the module's frame, with its work memory.
    static void install(SfcnFrame& f, const MrTargetModel& model) {
        mr_target_set_model(&model);
        f.instance_size = mr_target_instance_size(model, sizeof(typename Plant::Work));
        f.methods = frame();
        SfcnMethods& m = f.methods;
        m.setup_runtime = setup_runtime;
        m.outputs = outputs_method();
        m.update = update_method();
        m.zero_crossings = Plant::zero_crossings;
        m.get_simstate = get_simstate;
        m.set_simstate = set_simstate;
        m.periodic_output_update = periodic;
    }
};
