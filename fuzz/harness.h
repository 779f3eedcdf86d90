// Shared by the console's fuzz targets: runs the real scanner, statement
// reader and handlers over files in a private work directory, with every
// request to the teaming module or an adapter failing as on a machine
// without them, no process started and no file opened but the inputs; and
// checks that what the console does not depend on how its reads are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// How the input's reads are cut: as the system gives them, a line at a time,
// or in pieces of 1 to 20 bytes.
enum class Cut { Whole, Lines, Pieces };

// Writes the input files, by name, into the work directory.
void write_input(const std::string& name, std::string_view contents);

// The tokens of `top` with their line numbers, and everything printed, until
// the input ends or the console would exit.
std::string scan_transcript(const std::string& top, Cut cut, uint64_t seed);

// The statements of `top`, run by the real handlers: everything printed, the
// shell lines that would run, and how it ended.
std::string console_transcript(const std::string& top, Cut cut, uint64_t seed);

// Both transcripts, under every cut: they must be equal; aborts otherwise.
void check_cut_independence(const std::string& top, std::string_view input);

// EXECUTE may open only these names (in the work directory); "in" is not one.
constexpr int kExecutableFiles = 10;
std::string executable_name(int i);  // "f0" .. "f9"

}  // namespace fuzz
