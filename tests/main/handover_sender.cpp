// The entry point with a run() that prints the request it got and exits 42.
#include <iostream>
#include <string>
#include <vector>

#include "main/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  return kelvra::entry_main(
      args,
      [](kelvra::LaunchArgs request) {
        std::cout << "RUN " << kelvra::write_launch_args(request) << '\n';
        return 42;
      },
      std::cerr);
}
