// Builds the Camera Link parts of a card: a link window per link, the card-wide
// registers and, per camera, its GenCP model and frame source.
#include <stdexcept>

#include "cl_card.hpp"
#include "emu/cl_models.hpp"

namespace emu {

namespace {

struct cl_card_parts : camera_model {
  std::vector<std::shared_ptr<cl::link_window>> links;
  std::shared_ptr<cl::card_regs> regs;
  std::vector<std::shared_ptr<cl::gencp_camera>> cameras;
};

bool is_camera_link(const card_config& cfg) {
  if (cfg.params.contains("camera_link") && cfg.params["camera_link"].is_boolean())
    return cfg.params["camera_link"].get<bool>();
  if (cfg.type == 400) return true;
  for (const auto& cam : cfg.cameras)
    if (cam.kind == "cl") return true;
  return false;
}

}  // namespace

std::vector<std::shared_ptr<camera_model>> make_cl_cameras(card& c, const card_config& cfg) {
  std::vector<std::shared_ptr<camera_model>> out;
  if (!is_camera_link(cfg)) return out;
  auto parts = std::make_shared<cl_card_parts>();
  const std::uint32_t links = std::min<std::uint32_t>(cfg.link_count ? cfg.link_count : 1, 2);
  std::vector<std::shared_ptr<cl::gencp_camera>> by_link(links);
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cl") continue;
    if (cam.link >= links) throw std::runtime_error("Camera Link camera on link " + std::to_string(cam.link) +
                                                    ": the card has " + std::to_string(links) + " links");
    try {
      by_link[cam.link] = std::make_shared<cl::gencp_camera>(cam);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(cfg.source_file + ": card " + std::to_string(cfg.index) + ", link " +
                               std::to_string(cam.link) + ": " + e.what());
    }
  }
  for (std::uint32_t l = 0; l < links; ++l) {
    auto w = std::make_shared<cl::link_window>(l, by_link[l]);
    c.map_device(cl::kLinkWindow + l * cl::kLinkWindowWords, cl::kLinkWindowWords, w);
    parts->links.push_back(w);
  }
  parts->regs = std::make_shared<cl::card_regs>(parts->links);
  c.map_device(0x100, 4, parts->regs);
  c.map_device(0x117, 1, parts->regs);
  if (links > 1) c.map_device(0x917, 1, parts->regs);
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cl") continue;
    auto src = std::make_shared<cl::link_frame_source>(cam, by_link[cam.link], parts->links[cam.link], parts->regs);
    c.set_frame_source(cam.dma_channel, src);
    parts->cameras.push_back(by_link[cam.link]);
  }
  out.push_back(parts);
  return out;
}

}  // namespace emu
