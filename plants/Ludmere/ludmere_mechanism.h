// The Ludmere seesaw mechanism ("Ludmere/Solver Configuration_1"): the board turned about the
// pivot by the input angle (with its two derivatives), the brick on a rectangular joint in the
// board's plane held on the board by penalty contact with smoothed friction and kept on the
// board by two end stops. Outputs: Px, Py, the contact's separation, normal and friction force.
#pragma once
#include <cstdint>

#include "runtime/multibody/sm_mechanism_builder.h"
#include "runtime/multibody/sm_mechanism_template.h"

struct SmEpaWorkspace;

// Factory: a new mechanism solver record in *out (NULL when the record cannot be allocated; a
// part of it the heap cannot give throws std::bad_alloc, the record freed first); the two
// further pointers are ignored. The record's user data is the box query's workspace,
// one per instance (copies get their own).
void Ludmere_mechanism_create(NeSolver** out, void* unused_a, void* unused_b);
const SmMechanismDescription& Ludmere_mechanism_description();

// Full box extents of the brick and of the board.
const double* Ludmere_brick_extents();
const double* Ludmere_board_extents();

// Forces of the two end stops at Px with rate vx (both >= 0; the lower one pushes towards +x).
double Ludmere_lower_stop_force(double px, double vx);
double Ludmere_upper_stop_force(double px, double vx);

// The contact between the brick (shape 1 of the query) and the board at one state: the query's
// results (witness points and normals, each local to its own box) and the brick's pose and the
// two velocities that the contact law takes, in the board frame.
struct LudmereContact {
    double separation;
    double brick_point[3], board_point[3], brick_normal[3], board_normal[3];
    double brick_pose[7];
    double board_velocity[6], brick_velocity[6];
};
// The box query runs in work (NULL: the calling thread's own).
void Ludmere_contact_query(const double* states, double rate, LudmereContact* c,
                           SmEpaWorkspace* work = nullptr);

// x = (Px, Py, vx, vy), the board angle with its rate and acceleration -> (vx, vy, ax, ay).
// NULL or the text of the diagnostic added to the tree.
const char* Ludmere_mechanism_dynamics(const double* x, double theta, double rate, double accel,
                                       double* result, NeDiagTree* tree,
                                       SmEpaWorkspace* work = nullptr);
// (Px, Py, separation, normal force, friction force); returns 0.
int32_t Ludmere_mechanism_compute_outputs(const double* x, double rate, double* result,
                                          SmEpaWorkspace* work = nullptr);

// Plant bodies over the template's call views.
const char* Ludmere_mechanism_dynamics_body(const SmBodyArgs* b, double* result, int32_t* status,
                                            NeDiagTree* tree);
const char* Ludmere_mechanism_state_tolerances(const SmBodyArgs* b, double* result,
                                               int32_t* status);
const char* Ludmere_mechanism_value_ranges(const SmBodyArgs* b, double* result, int32_t* status);
void Ludmere_mechanism_outputs_body(const SmBodyArgs* b, double* result);

// The named method slots; the others are the template's.
const char* Ludmere_mechanism_slot_dynamics(NeSolver* s, const NeDaeArgs* a, void* result,
                                            NeDiagTree* tree);
const char* Ludmere_mechanism_assemble(NeSolver* s, NeDaeArgs* a, NeDiagTree* tree);
