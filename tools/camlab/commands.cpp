// The commands of camlab, in the order the help text lists them. Each command's file registers its
// name, its options and the routine that runs it.
#include "cli_options.h"

namespace camlab {

void RegisterModelsCommand(CommandLine& line);
void RegisterFormatsCommand(CommandLine& line);
void RegisterCaptureCommand(CommandLine& line);
void RegisterControlsCommand(CommandLine& line);
void RegisterInfoCommand(CommandLine& line);
void RegisterEventsCommand(CommandLine& line);
void RegisterStillCommand(CommandLine& line);
void RegisterFirmwareCommand(CommandLine& line);

void RegisterCommands(CommandLine& line) {
  RegisterModelsCommand(line);
  RegisterFormatsCommand(line);
  RegisterCaptureCommand(line);
  RegisterControlsCommand(line);
  RegisterInfoCommand(line);
  RegisterEventsCommand(line);
  RegisterStillCommand(line);
  RegisterFirmwareCommand(line);
}

}  // namespace camlab
