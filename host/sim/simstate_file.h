#pragma once
// File form of a block's SimState value, written by --save-state-at and read by
// --restore-state. A text file of one item per line:
//
//   msp-simstate 1
//   block <identity of the block: module name and SimState checksum>
//   time <hexadecimal double>
//   <value>
//
// and a value is one of
//   empty                          a missing field
//   num <class id> <M> <N> <hex>   numeric array, raw element bytes (little-endian), real
//   char <bytes> <hex>             one-row text
//   cell <M> <N>                   followed by its M*N values, column-major
//   struct <M> <N> <F>             followed by F lines "field <bytes> <hex name>", then the
//                                  M*N*F values, element by element
// Numbers in decimal, bytes as lower-case hexadecimal pairs. Every value is rebuilt exactly.
#include <string>

struct mxArray;

namespace msp::sim {

struct SimStateFile {
    std::string identity;
    double time = 0.0;
    mxArray* value = nullptr;  // owned by the caller
};

// Throw std::runtime_error with a text naming the file and the problem.
void write_simstate_file(const std::string& path, const SimStateFile& f);
SimStateFile read_simstate_file(const std::string& path);

}  // namespace msp::sim
