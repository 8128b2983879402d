/*
 * Builds camlab's command line on CLI11 and formats its help text itself. The constructor declares
 * the global options, binding them into options_ and setting help_ for --help. Command files then
 * register through AddCommand and AddCommandFlag. Parse runs CLI11, turns its exceptions and any
 * leftover words into one message, and settles the chosen command from the parsed subcommand and
 * any command flag. Run hands options_ to the matching runner or prints UsageText.
 * ParseCommandLine runs the same steps on a fresh line and copies out only the options.
 */
#include "cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace camlab {
namespace {

// Both count characters: descriptions start after 29 columns, so a wrapped description line holds
// at most 71 characters.
constexpr size_t kUsageColumn = 29;  // where the help text's descriptions start
constexpr size_t kUsageWidth = 100;

// Decimal digits only. The first-character check also refuses a sign or leading space, which
// strtoull would otherwise accept, so "-1" cannot wrap to a huge value. Trailing text, overflow
// and values above limit fail too, and value is written only on success: "007" gives 7, "12a"
// fails.
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed > limit) return false;
  *value = parsed;
  return true;
}

// The whole text is tried as a table index from 0 to 1000 first. For "640x480:MJPG", x is 3 and
// colon is 7, so the height text is substr(4, 3) = "480" and the FourCC is "MJPG". A zero or empty
// width or height, as in "0x480" or "640x", fails.
bool ParseFormat(const std::string& text, FormatRequest* request) {
  uint64_t index = 0;
  if (ParseUnsigned(text, 1000, &index)) {
    request->index = static_cast<uint32_t>(index);
    return true;
  }
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  // The colon is searched only after the x, so a colon before it leaves colon at npos and spoils
  // the width instead.
  size_t colon = text.find(':', x);
  uint64_t width = 0, height = 0;
  std::string heightText =
      text.substr(x + 1, colon == std::string::npos ? std::string::npos : colon - x - 1);
  if (!ParseUnsigned(text.substr(0, x), 16384, &width) ||
      !ParseUnsigned(heightText, 16384, &height) || width == 0 || height == 0) {
    return false;
  }
  request->width = static_cast<uint32_t>(width);
  request->height = static_cast<uint32_t>(height);
  if (colon != std::string::npos) {
    // A FourCC, or RGB and a bit count as the format listing shows uncompressed formats.
    request->fourcc = text.substr(colon + 1);
    uint64_t bits = 0;
    // "RGB24" has five characters, so it passes only through this branch, which needs 1 to 32 bits
    // after "RGB".
    const bool rgb = request->fourcc.rfind("RGB", 0) == 0 &&
                     ParseUnsigned(request->fourcc.substr(3), 32, &bits) && bits != 0;
    // Any other suffix passes only with exactly four characters.
    if (request->fourcc.size() != 4 && !rgb) return false;
  }
  return true;
}

// "TEXT" wrapped to the usage width, each line after the first indented to the description column.
std::string Wrapped(const std::string& text) {
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && kUsageColumn + line.size() + 1 + word.size() > kUsageWidth) {
      out += line + "\n" + std::string(kUsageColumn, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line;
}

// One entry of the help text: "  NAME  description", the description on a line of its own when the
// name reaches its column.
std::string UsageEntry(const std::string& name, const std::string& description) {
  // "  --state DIR" is 13 characters, so 16 spaces pad it to column 29. A name of 27 or more
  // characters pushes its description to the next line instead.
  std::string entry = "  " + name;
  entry += entry.size() + 1 < kUsageColumn ? std::string(kUsageColumn - entry.size(), ' ')
                                           : "\n" + std::string(kUsageColumn, ' ');
  return entry + Wrapped(description) + "\n";
}

// An option's names, long ones first, each with its dashes.
std::vector<std::string> OptionNames(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& name : option.get_lnames()) names.push_back("--" + name);
  for (const std::string& name : option.get_snames()) names.push_back("-" + name);
  return names;
}

// Names from index first on, comma-separated; Joined(names, 1) leaves out the name already shown.
std::string Joined(const std::vector<std::string>& names, size_t first) {
  std::string text;
  for (size_t i = first; i < names.size(); ++i) text += (i > first ? ", " : "") + names[i];
  return text;
}

// An option as the help text shows it: its first long name and value, its other names as aliases.
std::string OptionUsage(const CLI::Option& option) {
  const std::vector<std::string> names = OptionNames(option);
  std::string shown = names.front();
  // Flags expect no value, so only options taking one show their type name, such as "DIR".
  if (option.get_expected_min() != 0) shown += " " + option.get_type_name();
  std::string description = option.get_description();
  if (names.size() > 1) description += " (also " + Joined(names, 1) + ")";
  return UsageEntry(shown, description);
}

std::string OptionsUsage(const CLI::App& app) {
  std::string text;
  for (const CLI::Option* option : app.get_options()) {
    // Options given the group "", the command flags among them, stay out of this listing; a
    // command flag is listed beside its command instead.
    if (!option->get_group().empty() && option->nonpositional()) text += OptionUsage(*option);
  }
  return text;
}

// The option a CLI11 message names: its text before the first colon.
std::string NamedOption(const std::string& message) { return message.substr(0, message.find(':')); }

}  // namespace

// shownName is shared because the callback must exist before the option does, and the option's
// displayed name is known only once add_option_function has returned. The callback's copy sees the
// name filled in afterwards.
CLI::Option* AddCountOption(CLI::App* command, const std::string& names, uint32_t* count,
                            const std::string& description) {
  auto shownName = std::make_shared<std::string>();
  CLI::Option* option = command->add_option_function<std::string>(
      names,
      [shownName, count](const std::string& text) {
        uint64_t parsed = 0;
        if (!ParseUnsigned(text, 1000000, &parsed)) {
          throw CLI::ValidationError("option '" + *shownName +
                                     "' needs a whole number from 0 to 1000000, not '" + text +
                                     "'");
        }
        *count = static_cast<uint32_t>(parsed);
      },
      description);
  *shownName = OptionNames(*option).front();
  return option->type_name("N");
}

FormatRequest ParseFormatRequest(const std::string& text) {
  FormatRequest request;
  if (!ParseFormat(text, &request)) {
    throw CLI::ValidationError("--format needs a table index or WIDTHxHEIGHT[:FOURCC], not '" +
                               text + "'");
  }
  return request;
}

CommandLine::CommandLine()
    : app_(std::make_unique<CLI::App>(
          "Captures pictures from an emulated USB camera through the lynxcam or ibexcam driver.",
          "camlab")) {
  CLI::App& app = *app_;
  // The tool's own help, the same text wherever -h stands, and its own messages for unknown words.
  app.set_help_flag();
  // Unknown words stay in remaining() instead of failing the parse, so Parse can word its own
  // message.
  app.allow_extras();
  // Global options after the command reach the top level; one command a run.
  app.fallthrough();
  // Zero or one subcommand: no command means help.
  app.require_subcommand(0, 1);
  // A repeated option takes its last value, as getopt tools do.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_option("--state", options_.stateDir,
                 "keep the registry hive here between runs (default: .camlab/)")
      ->type_name("DIR");
  app.add_option("--models", options_.modelsDir,
                 "read camera model files from DIR instead of models/")
      ->type_name("DIR");
  app.add_option_function<std::string>(
         "--device",
         [this](const std::string& knob) {
           // Refuses "knob" and "=1" but accepts "knob=". front() is reached only after find found
           // an '=', so the text is never empty there.
           if (knob.find('=') == std::string::npos || knob.front() == '=')
             throw CLI::ValidationError("--device needs KEY=VALUE, not '" + knob + "'");
           options_.deviceKnobs.push_back(knob);
         },
         "set a knob of the emulated camera (repeatable; see device/README.md)")
      ->type_name("KEY=VALUE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse();
  app.add_option("--pcap", options_.pcapFile,
                 "record the USB traffic with the camera as a pcap file (tshark, Wireshark)")
      ->type_name("FILE");
  app.add_flag("--json", options_.json, "print listings and summaries as one JSON document");
  app.add_option("--model,-m,--camera", options_.model,
                 "the camera model (default: the default model)")
      ->type_name("NAME");
  app.add_flag("--help,-h", help_, "this text");
  // "camlab help" says what --help says.
  app.add_subcommand("help", "this text")->group("");
}

// Defined here, where CLI::App is complete, because the header only declares it and unique_ptr
// must see the full type to destroy it.
CommandLine::~CommandLine() = default;

CLI::App* CommandLine::AddCommand(const std::string& name, const std::string& usage,
                                  CommandRunner run) {
  CLI::App* command = app_->add_subcommand(name, usage);
  // Run, UsageText and UnexpectedArgument walk commands_ in registration order.
  commands_.push_back({command, usage, std::move(run)});
  return command;
}

void CommandLine::AddCommandFlag(const std::string& names, const std::string& command) {
  // The empty group keeps the flag out of the global options listing.
  CLI::Option* flag = app_->add_flag(names)->group("");
  commandFlags_.push_back({flag, command});
}

// A word without a dash is reported as it stands. For an option, "=value" is cut off first, so
// "--frames=5" is looked up as "--frames" in each registered command. The first command that knows
// it is named; otherwise the option is unknown.
std::string CommandLine::UnexpectedArgument(const std::string& argument) const {
  if (argument.empty() || argument[0] != '-') return "unexpected argument '" + argument + "'";
  // An option of another command than the one chosen (or of none) is named with its command.
  const std::string name = argument.substr(0, argument.find('='));
  for (const Command& command : commands_) {
    for (const CLI::Option* option : command.app->get_options()) {
      if (option->check_name(name)) {
        return "option '" + name + "' belongs to 'camlab " + command.app->get_name() + "' (see " +
               "camlab --help)";
      }
    }
  }
  return "unknown option '" + name + "' (see camlab --help)";
}

// A parsed subcommand comes first, and each set command flag must name the same command. Two flags
// for different commands also fail, because the first one already set chosen. On a conflict, error
// is filled and an empty name is returned.
std::string CommandLine::ChosenCommand(std::string* error) const {
  std::string chosen;
  std::vector<CLI::App*> parsed = app_->get_subcommands();
  if (!parsed.empty()) chosen = parsed.front()->get_name();
  for (const CommandFlag& flag : commandFlags_) {
    if (flag.flag->count() == 0) continue;
    if (!chosen.empty() && chosen != flag.command) {
      *error = "'" + OptionNames(*flag.flag).front() + "' cannot be combined with another command";
      return {};
    }
    chosen = flag.command;
  }
  return chosen == "help" ? std::string() : chosen;
}

bool CommandLine::Parse(const std::vector<std::string>& arguments, std::string* error) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app_->parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // Once --help has been seen, a parse error is dropped and help is shown instead.
    if (help_) return true;
    *error = "option '" + NamedOption(e.what()) + "' needs a value";
    return false;
  } catch (const CLI::ValidationError& e) {
    if (help_) return true;
    *error = e.what();
    return false;
  } catch (const CLI::ParseError& e) {
    if (help_) return true;
    *error = e.what();
    return false;
  }
  if (help_) {
    // An empty command makes Run print the usage text.
    options_.command.clear();
    return true;
  }
  // Passing true also gathers the chosen subcommand's leftover words.
  const std::vector<std::string> extra = app_->remaining(true);
  if (!extra.empty()) {
    // A word where the command stands that is no command.
    if (app_->get_subcommands().empty() && extra.front()[0] != '-') {
      std::string names;
      for (const Command& command : commands_)
        names += (names.empty() ? "" : ", ") + command.app->get_name();
      *error = "unknown command '" + extra.front() + "' (commands: " + names + ")";
    } else {
      *error = UnexpectedArgument(extra.front());
    }
    return false;
  }
  // ChosenCommand writes error only on a conflict, so the earlier contents must be cleared first.
  error->clear();
  options_.command = ChosenCommand(error);
  return error->empty();
}

int CommandLine::Run() const {
  for (const Command& command : commands_) {
    // A command registered without a runner falls through to the usage text, as an empty command
    // does; both exit with status 0.
    if (command.app->get_name() == options_.command && command.run) return command.run(options_);
  }
  printf("%s", UsageText().c_str());
  return kExitOk;
}

std::string CommandLine::UsageText() const {
  // The commands with their command-flag aliases come first, then the global options, then each
  // command's own options, skipping a command that has none.
  std::string text = "usage: camlab [global options] COMMAND [options]\n\n" +
                     app_->get_description() + "\n\ncommands:\n";
  for (const Command& command : commands_) {
    std::string usage = command.usage;
    for (const CommandFlag& flag : commandFlags_) {
      if (flag.command == command.app->get_name())
        usage += " (also " + Joined(OptionNames(*flag.flag), 0) + ")";
    }
    text += UsageEntry(command.app->get_name(), usage);
  }
  text += "\nglobal options:\n" + OptionsUsage(*app_);
  for (const Command& command : commands_) {
    const std::string options = OptionsUsage(*command.app);
    if (!options.empty()) text += "\n" + command.app->get_name() + " options:\n" + options;
  }
  text +=
      "\nexit status: 0 success, 2 bad command line, 3 unknown model or format, 4 device or "
      "driver\n"
      "failure, 5 output could not be written\n";
  return text;
}

bool ParseCommandLine(const std::vector<std::string>& arguments, Options* options,
                      std::string* error) {
  // Each call builds and registers a fresh line, and only the parsed options outlive it.
  CommandLine line;
  RegisterCommands(line);
  if (!line.Parse(arguments, error)) return false;
  *options = line.options();
  return true;
}

}  // namespace camlab
