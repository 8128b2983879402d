// camlab models: the camera models of the models folder.
#include <cstdio>

#include "json_output.h"
#include "session.h"

namespace camlab {
namespace {

int RunModels(const Options& options) {
  std::string error;
  // Any error from FindModels ends the command with kExitNotFound before anything is printed, even
  // if some models were found.
  std::vector<ModelFile> models = FindModels(ModelsFolder(options), &error);
  if (!error.empty()) {
    fprintf(stderr, "camlab: %s\n", error.c_str());
    return kExitNotFound;
  }
  if (options.json) {
    Json list = Json::array();
    for (const ModelFile& model : models) {
      list.push_back(Json{
          {"name", model.name}, {"driver", model.variant}, {"description", model.description}});
    }
    printf("%s\n", JsonText({{"models", list}}).c_str());
    return kExitOk;
  }
  for (const ModelFile& model : models) {
    // Name and driver are padded to 16 and 8 columns; longer values push the description right
    // rather than being cut.
    printf("%-16s %-8s %s\n", model.name.c_str(), model.variant.c_str(), model.description.c_str());
  }
  return kExitOk;
}

}  // namespace

void RegisterModelsCommand(CommandLine& line) {
  line.AddCommand("models", "list the camera models (name, driver, description)", RunModels);
}

}  // namespace camlab
