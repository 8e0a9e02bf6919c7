// Entry point: hand the launch request to the running editor, or run.
#include <iostream>
#include <string>
#include <vector>

#include "app/run.h"
#include "main/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return kelvra::entry_main(args, kelvra::run, std::cerr);
}
