/*
 * Passes the arguments after the program name on unchanged and returns RunMoltrane's result.
 */
#include <iostream>

#include "Moltrane.h"

int main(int argc, char** argv) {
  return RunMoltrane(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
