// The commands of camlab, in the order the help text lists them. Each command's file registers its
// name, its options and the routine that runs it.
#include "cli_options.h"

namespace camlab {

void RegisterModelsCommand(CommandLine& line);
void RegisterFormatsCommand(CommandLine& line);
void RegisterCaptureCommand(CommandLine& line);

void RegisterCommands(CommandLine& line) {
  RegisterModelsCommand(line);
  RegisterFormatsCommand(line);
  RegisterCaptureCommand(line);
}

}  // namespace camlab
