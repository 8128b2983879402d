// camlab controls and camlab get: the camera's controls with their ranges and values, as v4l2-ctl's
// --list-ctrls and --get-ctrl show them. "controls -c" sets controls without capturing.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "device_controls.h"
#include "json_output.h"
#include "session.h"

namespace camlab {
namespace {

// An absent value becomes JSON null rather than a number.
Json Optional(const std::optional<int32_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json ControlJson(const ControlState& control) {
  return {{"name", control.name},
          {"set", ControlSetName(control.definition.set)},
          {"id", control.definition.id},
          {"min", Optional(control.support.min)},
          {"max", Optional(control.support.max)},
          {"step", control.support.step},
          {"default", Optional(control.support.defaultValue)},
          {"value", Optional(control.value)},
          {"auto", control.hasAutomaticMode && !control.automaticMode
                       ? Json(control.flags & 1u ? true : false)
                       : Json(nullptr)},
          {"readOnly", control.readOnly()}};
}

// "-" stands in the text listing where JSON has null.
std::string Text(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : "-";
}

void PrintControl(const ControlState& control) {
  // snprintf truncates to 47 characters if the set name is long, instead of overrunning.
  char where[48];
  snprintf(where, sizeof where, "(%s %u)", ControlSetName(control.definition.set),
           control.definition.id);
  std::string line = "min=" + Text(control.support.min) + " max=" + Text(control.support.max) +
                     " step=" + std::to_string(control.support.step) +
                     " default=" + Text(control.support.defaultValue) +
                     " value=" + Text(control.value);
  if (control.hasAutomaticMode && !control.automaticMode)
    line += control.flags & 1u ? " auto=on" : " auto=off";
  if (control.readOnly()) line += " read-only";
  // Names are right-aligned in 30 columns so the colons line up for names up to that width.
  printf("%30s %-16s: %s\n", control.name.c_str(), where, line.c_str());
}

// JSON always prints one object, with an empty array when there are no controls. Only the text
// form prints a message for that case.
void PrintControls(const Session& session, const std::vector<ControlState>& controls, bool json) {
  if (json) {
    Json list = Json::array();
    for (const ControlState& control : controls) list.push_back(ControlJson(control));
    printf("%s\n", JsonText({{"model", session.model().name}, {"controls", list}}).c_str());
  } else if (controls.empty()) {
    printf("model %s offers no controls\n", session.model().name.c_str());
  } else {
    for (const ControlState& control : controls) PrintControl(control);
  }
}

int RunControls(const Options& options) {
  std::string error;
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::Open(options, &error, &exit);
  if (session) {
    // Controls are applied only after a session opened. A failed Open leaves its own exit code and
    // message for the check below. Setting comes before reading, so the listing shows the new
    // values.
    exit = ApplyControls(session->device(), options.setControls, session->model().name, &error);
  }
  if (exit != kExitOk) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return exit;
  }
  PrintControls(*session, ReadControls(session->device()), options.json);
  return kExitOk;
}

int RunGet(const Options& options, const std::vector<std::string>& names) {
  // Checked before any session is opened, so a missing name fails without touching the camera.
  if (names.empty()) {
    fprintf(stderr, "camlab: get needs a control name (camlab get -C brightness)\n");
    return kExitUsage;
  }
  std::string error;
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::Open(options, &error, &exit);
  std::optional<std::vector<ControlState>> controls;
  if (session) {
    controls = ReadNamedControls(session->device(), names, session->model().name, &error);
    // A failed lookup fills error and maps to not found. Without a session, Open's exit code
    // stands.
    if (!controls) exit = kExitNotFound;
  }
  if (exit != kExitOk) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return exit;
  }
  if (options.json) {
    PrintControls(*session, *controls, true);
    return kExitOk;
  }
  for (const ControlState& control : *controls)
    printf("%s: %s\n", control.name.c_str(), Text(control.value).c_str());
  return kExitOk;
}

}  // namespace

CLI::Option* AddSetControlsOption(CLI::App* command, Options& options) {
  return command
      ->add_option_function<std::string>(
          "--set-ctrl,-c",
          [&options](const std::string& text) {
            // trigger_on_parse with TakeAll runs this for each occurrence, and each text may carry
            // several comma-separated assignments. All of them append, in command-line order.
            for (const ControlAssignment& assignment : ParseControlAssignments(text))
              options.setControls.push_back(assignment);
          },
          "set controls first, all or none (repeatable)")
      ->type_name("NAME=VALUE[,...]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse();
}

void RegisterControlsCommand(CommandLine& line) {
  CLI::App* controls = line.AddCommand(
      "controls", "list the camera's controls: set, id, range, default, value, automatic mode",
      RunControls);
  line.AddCommandFlag("--list-ctrls,-l", "controls");
  AddSetControlsOption(controls, line.options());

  // Shared by the run callback and both option callbacks. Each lambda holds the pointer, so the
  // list lives as long as any of them, and -C names and positional names gather into it in order.
  auto names = std::make_shared<std::vector<std::string>>();
  CLI::App* get =
      line.AddCommand("get", "print controls' values (name: value)",
                      [names](const Options& options) { return RunGet(options, *names); });
  auto addNames = [names](const std::string& text) {
    for (const std::string& name : ParseControlNames(text)) names->push_back(name);
  };
  get->add_option_function<std::string>("--get-ctrl,-C", addNames, "the controls to print")
      ->type_name("NAME[,...]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse();
  get->add_option_function<std::string>("names", addNames)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse()
      ->group("");
}

}  // namespace camlab
