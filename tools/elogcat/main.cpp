/*
 * Hands the arguments after the program name and the standard streams to RunElogCat.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/elogcat/ElogCat.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunElogCat(args, std::cout, std::cerr);
}
