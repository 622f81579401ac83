// Node maps in GenApi's feature-bag text files.
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fileout/fileout.hpp>
#include "genapi/persistence.h"
#include "gentl_xml/node_map_files.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using zentrova::app_logger;

bool save_persist(const std::string& path, const genapi::CNodeMapRef& map, std::string* why) {
  const auto tell = [why](std::string words) {
    if (why) *why = std::move(words);
  };
  genapi::CFeatureBag bag;
  try {
    const int64_t n = bag.StoreToBag(map._Ptr(), -1, nullptr);
    if (n < 0) {
      LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, n);
      tell("the features could not be read from the module (" + std::to_string(n) + ")");
      return false;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, e.GetDescription());
    tell(e.GetDescription());
    return false;
  }
  // Written beside the file and renamed over it once whole: a failed or cut-off save leaves the
  // file that was there.
  std::ostringstream text;
  text << bag;
  const std::string bytes = std::move(text).str();
  // A link the user made to keep the file elsewhere is followed: the link stays.
  fileout::options o;
  o.noun = "feature file";
  o.follow_target_link = true;
  fileout::failure failed;
  if (!fileout::replace(path, bytes, failed, o)) {
    LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, failed.words);
    // The cause first, where the user looks; a refused target (a folder there) has no system error.
    tell(failed.error != 0 ? fileout::cause(failed.error) + "; the old file is kept as it was" : failed.words);
    return false;
  }
  return true;
}

bool load_persist(const std::string& path, const genapi::CNodeMapRef& map, std::string* why) {
  const auto tell = [why](std::string words) {
    if (why) *why = std::move(words);
  };
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    const int error = errno;
    LOG_ERROR(app_logger(), "failed to open file {}", path);
    tell(error != 0 ? fileout::cause(error) : std::string("the file cannot be opened"));
    return false;
  }
  genapi::CFeatureBag bag;
  try {
    in >> bag;
  } catch (const genapi::GenericException& e) {
    // No GUID, a bagger's stream, an empty file: nothing is written.
    LOG_ERROR(app_logger(), "failed to load node map to {}: {}", path, e.GetDescription());
    tell(std::string("not a feature file: ") + e.GetDescription());
    return false;
  }
  genapi::gcstring_vector errors;
  bool ok = false;
  try {
    ok = bag.LoadFromBag(map._Ptr(), true, &errors);
  } catch (const genapi::GenericException& e) {
    errors.push_back(e.GetDescription());
  }
  if (!ok) {
    LOG_ERROR(app_logger(), "failed to load node map to {}", path);
    for (const auto& e : errors) LOG_WARNING(app_logger(), "{}: {}", path, e);
    if (errors.empty())
      tell("the module refused values of the file");
    else
      tell(std::string(errors.front().c_str()) +
           (errors.size() > 1 ? " (and " + std::to_string(errors.size() - 1) + " more, see the log)" : ""));
  }
  return ok;
}

}  // namespace gentl_xml
