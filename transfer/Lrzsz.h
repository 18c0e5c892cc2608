#pragma once
// ZMODEM is lrzsz's: sz and rz, found in PATH, run as child processes by a TransferSession.

#include <string>

namespace commtest::transfer {

// Both sz and rz are found in PATH.
bool lrzszInstalled();
// The line that says lrzsz's program is missing, and how to get it.
std::string lrzszMissingLine(const char* program);

}  // namespace commtest::transfer
