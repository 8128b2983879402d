// camlab: captures pictures from the emulated camera through the whole driver stack.
#include <cstdio>

#include "cli_options.h"

int main(int argc, char** argv) {
  camlab::CommandLine line;
  camlab::RegisterCommands(line);
  std::string error;
  if (!line.Parse(std::vector<std::string>(argv + 1, argv + argc), &error)) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return camlab::kExitUsage;
  }
  return line.Run();
}
