// camlab events: registers the companion program's event objects and prints each event as it
// happens, for the given time on the platform clock: a press (launch), a long press (auto close),
// a still stored, the camera's removal. The emulated button's knobs (`--device button=press`,
// `button=hold:MS`) provoke them from the command line.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "companion.h"
#include "host_control.h"
#include "json_output.h"
#include "session.h"

namespace camlab {
namespace {

double g_seconds = 5;

// The clock moves on in steps this long; each event is reported at the end of its step.
constexpr LONGLONG kStep100ns = 100000;  // 10 ms

const char* Meaning(CompanionEvents::Kind kind) {
  switch (kind) {
    case CompanionEvents::kLaunch:
      return "press (launch)";
    case CompanionEvents::kAutoClose:
      return "long press (auto close)";
    case CompanionEvents::kStill:
      return "still stored";
    default:
      return "removal";
  }
}

int RunEvents(const Options& options) {
  int exit = kExitOk;
  std::unique_ptr<Session> session = Session::OpenOrReport(options, &exit);
  if (!session) return exit;
  host::ClientDevice& device = session->device();
  CompanionEvents events(device);
  const std::vector<CompanionEvents::Kind> kinds = {
      CompanionEvents::kLaunch, CompanionEvents::kAutoClose, CompanionEvents::kStill,
      CompanionEvents::kRemoved};
  std::string error;
  if (!events.Register(kinds, &error)) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return kExitDevice;
  }
  const LONGLONG start = host::Now100ns();
  const LONGLONG end = start + static_cast<LONGLONG>(g_seconds * 1e7);
  Json list = Json::array();
  if (!options.json) {
    printf("watching the camera's events for %.3g s\n", g_seconds);
    fflush(stdout);
  }
  while (host::Now100ns() < end) {
    host::AdvanceVirtualTime(kStep100ns);
    // Cameras with an interrupt pipe report the button there; the framework's wait delivers it.
    while (device.DeliverDeviceEvent()) {
    }
    host::DrainDeferredWork();
    const double at = static_cast<double>(host::Now100ns() - start) / 1e7;
    for (CompanionEvents::Kind kind : kinds) {
      if (!events.Take(kind)) continue;
      if (options.json) {
        list.push_back(Json{{"kind", CompanionEvents::Name(kind)}, {"time", Rounded(at, 3)}});
      } else {
        printf("%8.3f s  %s\n", at, Meaning(kind));
        fflush(stdout);
      }
    }
  }
  if (options.json) {
    printf("%s\n", JsonText({{"model", session->model().name},
                             {"seconds", Rounded(g_seconds, 3)},
                             {"events", list}})
                       .c_str());
  }
  return kExitOk;
}

}  // namespace

void RegisterEventsCommand(CommandLine& line) {
  CLI::App* command = line.AddCommand(
      "events", "print the camera's events (press, long press, still, removal) as they happen",
      RunEvents);
  command->add_option("--seconds", g_seconds, "how long to watch (default 5)")
      ->check(CLI::Range(0.0, 3600.0));
}

}  // namespace camlab
