/*
 * Hands the command line to runProgram and returns its exit status.
 */
#include "app/Program.h"

int main(int argc, char** argv) { return commtest::runProgram(argc, argv); }
