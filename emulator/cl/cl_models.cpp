// Builds the Camera Link parts of a card: a link window per link, the card-wide
// registers and, per camera, its GenCP model and frame source.
#include <chrono>
#include <optional>
#include <stdexcept>

#include <gentl_common/card_types.h>

#include <nlohmann/json.hpp>

#include "cl_card.hpp"
#include "emu/cl_models.hpp"

namespace emu {

namespace {

// The card's single camera_model. It shares ownership of the windows, registers and cameras, and
// passes a link drop on to the window, answering false for a link the card does not have.
struct cl_card_parts : camera_model {
  std::vector<std::shared_ptr<cl::link_window>> links;
  std::shared_ptr<cl::card_regs> regs;
  std::vector<std::shared_ptr<cl::gencp_camera>> cameras;

  bool set_link_dropped(std::uint32_t link, bool dropped) override {
    if (link >= links.size()) return false;
    links[link]->set_dropped(dropped);
    return true;
  }
};

// Scenario fault {"link_drop": {"after_ms": t, "for_ms": d}}: the camera's link
// drops t ms after the card is built, for d ms (0 or absent: for good).
void arm_link_drop(cl::link_window& link, const camera_config& cam) {
  if (!cam.faults.contains("link_drop")) return;
  const auto& d = cam.faults["link_drop"];
  if (!d.is_object())
    throw std::runtime_error("Camera Link camera: \"link_drop\" must be an object with after_ms and for_ms");
  // Unknown keys are refused so that a misspelt one does not silently turn into the default of 0.
  for (auto it = d.begin(); it != d.end(); ++it)
    if (it.key() != "after_ms" && it.key() != "for_ms")
      throw std::runtime_error("Camera Link camera: link_drop: unknown key \"" + it.key() + "\"");
  // A missing key reads as 0. The limit of one day, 86400000 ms, also keeps the value within 32
  // bits.
  auto ms = [&](const char* key) {
    if (!d.contains(key)) return std::uint32_t{0};
    if (!d[key].is_number_unsigned() || d[key].get<std::uint64_t>() > 86400000)
      throw std::runtime_error(std::string("Camera Link camera: link_drop: \"") + key +
                               "\" must be a number of milliseconds up to one day");
    return d[key].get<std::uint32_t>();
  };
  const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms("after_ms"));
  const std::uint32_t span = ms("for_ms");
  // Both times hang on the one clock reading above: after_ms 500 and for_ms 200 drop the link from
  // 500 to 700 ms.
  link.schedule_drop(at, span ? std::optional(at + std::chrono::milliseconds(span)) : std::nullopt);
}

// An explicit boolean "camera_link" decides either way. Without it the card type counts first,
// then whether a "cl" camera is configured.
bool is_camera_link(const card_config& cfg) {
  if (cfg.params.contains("camera_link") && cfg.params["camera_link"].is_boolean())
    return cfg.params["camera_link"].get<bool>();
  if (cfg.type == card_type::juniper) return true;
  for (const auto& cam : cfg.cameras)
    if (cam.kind == "cl") return true;
  return false;
}

}  // namespace

// Builds in order of dependence: cameras first, since each window takes its camera when
// constructed, then windows, then the card-wide registers over those windows, and last the frame
// sources that need all three. Returns an empty list for a card that is not Camera Link, otherwise
// one entry for the whole card.
std::vector<std::shared_ptr<camera_model>> make_cl_cameras(card& c, const card_config& cfg) {
  std::vector<std::shared_ptr<camera_model>> out;
  if (!is_camera_link(cfg)) return out;
  auto parts = std::make_shared<cl_card_parts>();
  // A link count of 0 is taken as 1, and more than 2 links are cut to 2.
  const std::uint32_t links = std::min<std::uint32_t>(cfg.link_count ? cfg.link_count : 1, 2);
  // Entries stay null for links without a camera; their windows are still built and mapped.
  std::vector<std::shared_ptr<cl::gencp_camera>> by_link(links);
  auto at_link = [&](std::uint32_t link, const std::runtime_error& e) {
    return std::runtime_error(cfg.source_file + ": card " + std::to_string(cfg.index) + ", link " +
                              std::to_string(link) + ": " + e.what());
  };
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cl") continue;
    // Checked before by_link is indexed, and the later loops over the same cameras rely on it.
    if (cam.link >= links)
      throw std::runtime_error("Camera Link camera on link " + std::to_string(cam.link) + ": the card has " +
                               std::to_string(links) + " links");
    try {
      by_link[cam.link] = std::make_shared<cl::gencp_camera>(cam);
    } catch (const std::runtime_error& e) {
      throw at_link(cam.link, e);
    }
  }
  for (std::uint32_t l = 0; l < links; ++l) {
    auto w = std::make_shared<cl::link_window>(l, by_link[l]);
    c.map_device(cl::kLinkWindow + l * cl::kLinkWindowWords, cl::kLinkWindowWords, w);
    parts->links.push_back(w);
  }
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cl") continue;
    try {
      arm_link_drop(*parts->links[cam.link], cam);
    } catch (const std::runtime_error& e) {
      throw at_link(cam.link, e);
    }
  }
  parts->regs = std::make_shared<cl::card_regs>(parts->links);
  c.map_device(0x100, 4, parts->regs);
  c.map_device(0x117, 1, parts->regs);
  // The second link's port number register lies 0x800 above the first and is mapped just when that
  // link exists.
  if (links > 1) c.map_device(0x917, 1, parts->regs);
  for (const auto& cam : cfg.cameras) {
    if (cam.kind != "cl") continue;
    // The source works on the same camera, window and register objects that are mapped on the bus,
    // so register writes by the host reach the frame path.
    auto src = std::make_shared<cl::link_frame_source>(cam, by_link[cam.link], parts->links[cam.link], parts->regs);
    c.set_frame_source(cam.dma_channel, src);
    parts->links[cam.link]->attach_stream(c, cam.dma_channel);
    parts->cameras.push_back(by_link[cam.link]);
  }
  out.push_back(parts);
  return out;
}

}  // namespace emu
