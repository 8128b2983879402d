// The command line of camlab. Each command registers itself (its name, options and the routine that
// runs it) in its own file; the global options may stand before or after the command. Where an
// option means what a v4l2-ctl or cam option means, it also answers to that name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace camlab {

// A format asked for on the command line: a table index, or a size with an optional FourCC.
struct FormatRequest {
  std::optional<uint32_t> index;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string fourcc;  // empty: any
};

// What the global options and the shared command options asked for. A command with options of its
// own keeps them in its own file.
struct Options {
  std::string command;  // the command chosen; empty: help
  // Global.
  std::string stateDir;   // empty: the default
  std::string modelsDir;  // empty: the embedded models/ folder
  std::vector<std::string> deviceKnobs;
  std::string pcapFile;  // empty: no USB capture
  bool json = false;
  std::string model;  // empty: the default model
  // Capture.
  std::optional<FormatRequest> format;
  std::optional<double> fps;
  uint32_t frames = 10;
  uint32_t skip = 0;
  std::string output;  // empty: the default folder
  bool realtime = false;
  bool perFrameLines = false;
  bool progress = true;
};

// Exit statuses: what failed.
enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 2,     // bad command line
  kExitNotFound = 3,  // unknown model, format out of range
  kExitDevice = 4,    // the driver or the emulated device failed
  kExitOutput = 5,    // the output could not be written
};

using CommandRunner = std::function<int(const Options&)>;

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A command and the routine that runs it; the command's own options go on the returned app.
  // `usage` is its line in the help text.
  CLI::App* AddCommand(const std::string& name, const std::string& usage, CommandRunner run);
  // A global flag that chooses a command, as v4l2-ctl's listing flags do ("--list-formats-ext" for
  // formats). NAMES are CLI11 names ("-l,--list-ctrls").
  void AddCommandFlag(const std::string& names, const std::string& command);

  // Parses argv (without argv[0]). On error returns false with a message naming the problem.
  bool Parse(const std::vector<std::string>& arguments, std::string* error);
  const Options& options() const { return options_; }
  Options& options() { return options_; }
  // Runs the command chosen (help when none was) and returns its exit status.
  int Run() const;
  std::string UsageText() const;

 private:
  struct CommandFlag {
    CLI::Option* flag;
    std::string command;
  };
  struct Command {
    CLI::App* app;
    std::string usage;
    CommandRunner run;
  };
  std::string ChosenCommand(std::string* error) const;
  std::string UnexpectedArgument(const std::string& argument) const;

  std::unique_ptr<CLI::App> app_;
  Options options_;
  bool help_ = false;
  std::vector<Command> commands_;
  std::vector<CommandFlag> commandFlags_;
};

// Option values checked as they are parsed, with messages that name the option and the problem
// (CLI::ValidationError on a bad value). A count is a whole number from 0 to 1000000.
CLI::Option* AddCountOption(CLI::App* command, const std::string& names, uint32_t* count,
                            const std::string& description);
FormatRequest ParseFormatRequest(const std::string& text);

// Every command of the tool registered on a command line (commands.cpp lists them).
void RegisterCommands(CommandLine& line);

// Parses argv (without argv[0]) with every command registered. On error returns false with a
// message naming the problem.
bool ParseCommandLine(const std::vector<std::string>& arguments, Options* options,
                      std::string* error);

}  // namespace camlab
