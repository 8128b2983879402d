// Runs a program as a user would from a shell in a folder, with its standard output and error
// together, for the end-to-end suites of the camlab binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

struct ToolRun {
  int exit = -1;       // the exit status, -1 when the program did not exit normally
  std::string output;  // standard output and error together
};

inline ToolRun RunTool(const std::filesystem::path& folder, const std::string& commandLine) {
  const std::string command = "cd '" + folder.string() + "' && " + commandLine + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> chunk;
  while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) run.output += chunk.data();
  const int status = pclose(pipe);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// An empty folder of its own for the running test: PREFIX-PID-TEST under the temporary folder.
inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / (prefix + "-" + std::to_string(getpid()) + "-" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}
