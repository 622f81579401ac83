// Node maps in GenApi's feature-bag text files.
#include <fstream>
#include <sstream>

#include <fileout/fileout.hpp>
#include "genapi/persistence.h"
#include "gentl_xml/node_map_files.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using zentrova::app_logger;

bool save_persist(const std::string& path, const genapi::CNodeMapRef& map) {
  genapi::CFeatureBag bag;
  try {
    const int64_t n = bag.StoreToBag(map._Ptr(), -1, nullptr);
    if (n < 0) {
      LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, n);
      return false;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, e.GetDescription());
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
  fileout::failure why;
  if (!fileout::replace(path, bytes, why, o)) {
    LOG_ERROR(app_logger(), "failed to save node map to {}: {}", path, why.words);
    return false;
  }
  return true;
}

bool load_persist(const std::string& path, const genapi::CNodeMapRef& map) {
  std::ifstream in(path);
  if (!in) {
    LOG_ERROR(app_logger(), "failed to open file {}", path);
    return false;
  }
  genapi::CFeatureBag bag;
  try {
    in >> bag;
  } catch (const genapi::GenericException& e) {
    // No GUID, a bagger's stream, an empty file: nothing is written.
    LOG_ERROR(app_logger(), "failed to load node map to {}: {}", path, e.GetDescription());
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
  }
  return ok;
}

}  // namespace gentl_xml
