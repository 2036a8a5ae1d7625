#pragma once
// File form of a block's SimState value, written by --save-state-at and read by
// --restore-state. A text file of one item per line:
//
//   msp-simstate 2
//   block <identity of the block: module name and SimState checksum>
//   time <hexadecimal double>
//   <value>
//   checksum <CRC-32 of every line before this one, each ended by one LF: 8 hex digits>
//
// and a value is one of
//   empty                          a missing field
//   num <class id> <M> <N> <hex>   numeric array, raw element bytes (little-endian), real
//   char <bytes> <hex>             one-row text
//   cell <M> <N>                   followed by its M*N values, column-major
//   struct <M> <N> <F>             followed by F lines "field <bytes> <hex name>", then the
//                                  M*N*F values, element by element
// Numbers in decimal (whole words, no sign), bytes as lower-case hexadecimal pairs. Every
// value is rebuilt exactly. Lines may end in CR LF as well: the CR is not part of the line.
// A file whose checksum does not match its lines is refused as damaged; so is one with text
// after the items of a line. Files of version 1 (no checksum line) are refused.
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

// The checksum line's value for the given lines (each ended by one LF).
std::string simstate_checksum(const std::string& content);

}  // namespace msp::sim
