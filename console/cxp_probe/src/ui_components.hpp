// The diagnostic console's one screen: card list, card panels, controls and the log.
#pragma once

#include "dev_info.hpp"

#include <console/layout.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

struct link_choice {
  std::string label;
  bool ticked = false;
};

class ui_components {
 public:
  ui_components();
  ~ui_components();
  ui_components(const ui_components&) = delete;
  ui_components& operator=(const ui_components&) = delete;

  // The work of one refresh tick (UI thread).
  void refresh();
  void scan_cards();
  void on_card_selected();
  void on_power_changed();
  // `exact`: the end of an adjustment, sent even within the dead band of a held key.
  void apply_fan(bool exact = false);
  // The fan's 自动 box is written to the card once its value has settled (no change for
  // kFanBoxSettle): a held Space toggles it many times, and the card gets only where it ended.
  // Called on every refresh tick. False when the card refused the write (another program writes
  // it): the box then shows what the card holds again.
  bool settle_fan_box();
  // Writes a change of the box not yet written at once (another card chosen, the program ending);
  // false when the card refused it.
  bool flush_fan_box();
  // The fan controls as the card holds them.
  void show_card_fan(dev_info& d);
  static constexpr std::chrono::milliseconds kFanBoxSettle{250};
  // The time the box's changes are measured with (a test sets its own).
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  void clear_selected();
  // The selected card, or null when the selection names none.
  dev_info* selected();

  ftxui::Element draw_card_info();
  // `narrow`: the spacing closed up, for a terminal of 80 columns.
  ftxui::Element draw_fan_status(bool narrow = false);
  ftxui::Element draw_power_status(bool narrow = false);
  ftxui::Element draw_stream_status();
  ftxui::Element draw_link_status();
  ftxui::Element draw_log();
  ftxui::Element draw_screen();

  std::vector<dev_info> devices;
  std::vector<std::string> card_entries;
  int selected_card = 0;
  ftxui::Component card_list, card_info, fan_status, power_status, stream_panel, clear_button, link_panel;
  std::vector<std::string> power_modes;
  int power_mode = 0;
  ftxui::Component power_control;
  bool fan_auto = true;
  std::uint32_t fan_duty = 50;
  bool fan_adjusted = false;  // the slider moved since its duty was last sent exactly
  int fan_box_card = -1;      // the card whose 自动 box changed and was not written yet
  std::chrono::steady_clock::time_point fan_box_changed;
  ftxui::Component fan_control;
  bool gpio_test = false, data_test = false;
  ftxui::Component self_test;
  int serdes_lock_ms = 0, reconnect_interval_ms = 10, retry_count = 3;
  bool loop = false, stage1 = true, stage2 = true, speed_auto = true;
  std::vector<std::string> speeds;
  int speed_index = 0;
  bool links_auto = true;
  std::vector<link_choice> link_choices;
  ftxui::Component loop_box, stage_boxes, speed_auto_box, speed_list, links_auto_box, link_boxes, sliders,
      slider_labels, start_button;
  std::vector<ftxui::Element> log_lines;
  ftxui::log_repeats log_repeats;
  ftxui::Component log_comp;
  ftxui::Component main_comp;

  // Whether the last frame showed the line naming the selected card, told apart from the other
  // cards' (a title cut short keeps its card number); the controls that write the card act only
  // then (`control` names the one refused in the log).
  ftxui::entry_seen card_named;
  std::vector<std::string> card_titles;  // the frame's title for each card
  bool card_seen(const char* control);

 private:
  void init_dev_list();
  void init_others();
  void init_power_ctl();
  void init_fan_ctl();
  void init_self_test();
  void init_conn_ctl();
  void init_final_ui();
};

// The start button: copies the screen's discovery settings into the selected card and starts it.
void request_discovery(ui_components& ui);
constexpr std::size_t kMaxLogLines = 200;
