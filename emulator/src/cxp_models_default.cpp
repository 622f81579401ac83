// Default CoaXPress camera models: a pattern generator on the camera's DMA channel.
#include "emu/cxp_models.hpp"
#include "emu/pattern_source.hpp"

namespace emu {

namespace {
struct pattern_camera : camera_model {
  std::shared_ptr<pattern_source> source;
};
}  // namespace

std::vector<std::shared_ptr<camera_model>> make_cxp_cameras(card& c, const card_config& cfg) {
  std::vector<std::shared_ptr<camera_model>> out;
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cxp") continue;
    auto model = std::make_shared<pattern_camera>();
    model->source = std::make_shared<pattern_source>(cam);
    c.set_frame_source(cam.dma_channel, model->source);
    out.push_back(model);
  }
  return out;
}

}  // namespace emu
