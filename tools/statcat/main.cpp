/*
 * Hands the command-line arguments and the standard streams to RunStatCat, whose result becomes
 * the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/statcat/StatCat.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunStatCat(args, std::cin, std::cout, std::cerr);
}
