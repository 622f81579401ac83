// The PNG writer of kcap_grab: the tools' one image writer (tools/common/image_writer.h).
#pragma once

#include "../common/image_writer.h"

namespace kcap_grab {

using image_view = tools::image_view;

inline bool write_png(const std::string& path, const image_view& image, std::string& error) {
  return tools::write_image(path, image, error);
}

}  // namespace kcap_grab
