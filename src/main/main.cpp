// Entry point: read the launch request from the command line and run.
#include <string>
#include <vector>

#include "app/launch_args.h"
#include "app/run.h"

int main(int argc, char** argv) {
  // Arguments arrive already split; only --kelvra-launch-args matters.
  std::vector<std::string> args(argv, argv + argc);
  kelvra::LaunchArgs request = kelvra::launch_args_from_command_line(args);
  return kelvra::run(std::move(request));
}
