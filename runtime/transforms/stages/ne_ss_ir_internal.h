#pragma once
// Shared by the index-reduction stage's sources (internal).

#include "runtime/engine/ne_system.h"

// Installs the methods and builder operations on a record whose private data is built.
void ne_ss_ir_install(NeSystem* system);
// Frees the record, its private data and the inner reference (operation 405).
void ne_ss_ir_free(NeSystem* system);
