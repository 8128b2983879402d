// The command line: camlab's own names, the v4l2-ctl and cam aliases, and clear errors.
#include <gtest/gtest.h>

#include "cli_options.h"

namespace camlab {
namespace {

Options Parse(const std::vector<std::string>& arguments) {
  Options options;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(arguments, &options, &error)) << error;
  return options;
}

// The same capture settings are given twice. The first list uses camlab's own option names. The
// second uses the aliases (--camera, -r, --stream-count, --stream-skip, --stream-to), mixes the
// "--name value" and "--name=value" forms, and moves the global --state and --device options after
// the command.
TEST(CommandLine, CaptureOptionsAndTheirAliasesMeanTheSame) {
  Options own = Parse({"--state", "s", "capture", "--model", "m", "--format", "640x480:YUY2",
                       "--fps", "15", "--frames", "3", "--skip", "2", "--output", "out/#.png",
                       "--device", "pattern=bars", "--json"});
  Options aliases = Parse({"capture", "--camera=m", "--format=640x480:YUY2", "-r", "15",
                           "--stream-count", "3", "--stream-skip=2", "--stream-to", "out/#.png",
                           "--state=s", "--device=pattern=bars", "--json"});
  // Both results go through one set of expectations, so an alias that fills a different field
  // fails only on the second pass.
  for (const Options& options : {own, aliases}) {
    EXPECT_EQ(options.command, "capture");
    EXPECT_EQ(options.stateDir, "s");
    EXPECT_EQ(options.model, "m");
    // ASSERT returns from the whole test, not just this pass, because the checks below dereference
    // format.
    ASSERT_TRUE(options.format.has_value());
    EXPECT_EQ(options.format->width, 640u);
    EXPECT_EQ(options.format->height, 480u);
    EXPECT_EQ(options.format->fourcc, "YUY2");
    EXPECT_EQ(options.fps, 15.0);
    EXPECT_EQ(options.frames, 3u);
    EXPECT_EQ(options.skip, 2u);
    EXPECT_EQ(options.output, "out/#.png");
    EXPECT_EQ(options.deviceKnobs, std::vector<std::string>{"pattern=bars"});
    EXPECT_TRUE(options.json);
  }
  // The option alone names the formats command, with no command word.
  EXPECT_EQ(Parse({"--list-formats-ext", "--model", "x"}).command, "formats");
  EXPECT_EQ(Parse({"capture", "--pcap", "usb.pcap"}).pcapFile, "usb.pcap");
  // --pcap is taken before the command as well as after it.
  EXPECT_EQ(Parse({"--pcap=usb.pcap", "formats"}).pcapFile, "usb.pcap");
  // A bare number selects a format by its index instead of a size and fourcc.
  EXPECT_EQ(Parse({"capture", "--format", "3"}).format->index, 3u);
  // Uncompressed formats go by the name the listing gives them.
  EXPECT_EQ(Parse({"capture", "--format", "320x240:RGB24"}).format->fourcc, "RGB24");
  // An empty argument list still parses, and it leaves the command empty.
  EXPECT_EQ(Parse({}).command, "");
}

TEST(CommandLine, HelpRepeatsAndNegatedFlagsActAsGetoptToolsDo) {
  // Help wins wherever it stands, even beside a mistake, and "help" is a command of its own.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"help"},
                                             {"capture", "-h"},
                                             {"--frames", "x", "--help"},
                                             {"capture", "--frames", "lots", "--help"}}) {
    // Help leaves the command empty, as no arguments do; the first argument labels any failure.
    EXPECT_EQ(Parse(arguments).command, "") << arguments.front();
  }
  // A repeated option takes its last value; --device collects every knob.
  Options repeated = Parse({"--device", "a=1", "capture", "-C", "3", "--frames", "4", "--model",
                            "x", "-m", "y", "--device", "b=2", "--no-progress"});
  // The --frames given last decides the count, whatever came before it on the line.
  EXPECT_EQ(repeated.frames, 4u);
  EXPECT_EQ(repeated.model, "y");
  EXPECT_EQ(repeated.deviceKnobs, (std::vector<std::string>{"a=1", "b=2"}));
  // --no-progress clears progress, which a plain capture leaves on, as the next line checks.
  EXPECT_FALSE(repeated.progress);
  EXPECT_TRUE(Parse({"capture"}).progress);
  // The formats command and its --list-formats alias name the same command, so they combine where
  // "models --list-formats-ext" does not.
  EXPECT_EQ(Parse({"formats", "--list-formats"}).command, "formats");
}

TEST(CommandLine, BadInputNamesTheProblem) {
  const struct {
    std::vector<std::string> arguments;
    const char* mentions;
  } cases[] = {
      {{"snap"}, "unknown command 'snap'"},
      {{"capture", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"capture", "--frames"}, "needs a value"},
      {{"capture", "--frames", "-1"}, "whole number"},
      {{"capture", "--frames", "12x"}, "whole number"},
      {{"capture", "--format", "640by480"}, "WIDTHxHEIGHT"},
      {{"capture", "--format", "640x0"}, "WIDTHxHEIGHT"},
      {{"capture", "--format", "640x480:YUY"}, "WIDTHxHEIGHT"},
      {{"capture", "--format", "640x480:RGB"}, "WIDTHxHEIGHT"},
      {{"capture", "--fps", "0"}, "frame rate"},
      {{"capture", "--fps", "fast"}, "frame rate"},
      {{"--device", "novalue", "capture"}, "KEY=VALUE"},
      {{"capture", "extra"}, "unexpected argument 'extra'"},
      {{"models", "--list-formats-ext"}, "cannot be combined"},
      // A command's option before its command is named with the command it belongs to.
      {{"--frames", "3", "capture"}, "option '--frames' belongs to 'camlab capture'"},
      {{"capture", "models"}, "unexpected argument 'models'"},
      {{"capture", "--output", ""}, "--output needs a pattern"},
      {{"capture", "--output="}, "option '--output' needs a value"},
  };
  // Each case gets a fresh Options and error text. It must fail, and the error only has to contain
  // the expected words.
  for (const auto& test : cases) {
    Options options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(test.arguments, &options, &error)) << test.mentions;
    EXPECT_NE(error.find(test.mentions), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace camlab
