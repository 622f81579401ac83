// The firmware manager's UI object: the cards, the storage behind every menu,
// the component tree, the log panel and the one programming job.
#pragma once

#include "card.hpp"

#include <console/layout.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include <any>
#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

class ui_components {
 public:
  // Enumerates the cards under firmware_root() and builds the whole UI.
  ui_components();
  // Waits for a job that still runs, then closes every card.
  ~ui_components();
  ui_components(const ui_components&) = delete;
  ui_components& operator=(const ui_components&) = delete;

  std::vector<dev_info> devices;
  std::list<std::vector<std::string>> entry_lists;  // one per menu; a list keeps the addresses fixed
  std::list<int> selections;                        // one selected index per menu
  ftxui::Component main_comp;
  std::vector<ftxui::Element> log_lines;  // at most kMaxLogLines, oldest first
  ftxui::Component log_comp;
  std::function<std::vector<std::any>()> selection_path;
  std::atomic<bool> busy{false};
  std::thread job;

  static constexpr std::size_t kMaxLogLines = 200;

  // Called on every refresh event, in this order; each is true when it changed what is shown
  // (without a change the screen is not laid out again).
  bool refresh_log();
  bool join_finished_job();

  // The button actions.
  void config_boot();
  void config_stage2();
  void clear_log();

  // Starts `fn` on the job thread unless a job exists (running, or finished and not joined). The
  // thread takes no signal (a signal would cut a card write short); what `fn` throws is logged.
  void start_job(std::function<void()>&& fn);
  void join_job();
  // True while a job thread exists.
  bool job_exists() const { return job.joinable(); }
  // Whether a key or click is dropped: while a job runs nothing typed acts (a held key or a
  // keystroke meant for the shell would press the next button); the log says so once per job. A
  // job that has ended is joined here, so the key acts.
  bool drops_input(const ftxui::Event& event);

 private:
  // Where the last frame drew the selected card, catalogue entry and stage-two entry, and the
  // fields beside the lists that name them whole: the buttons act only on what the user saw.
  struct shown_selection {
    ftxui::entry_seen card, entry, stage2;
    bool entry_name = false;  // the "boot entry" row of Stage2 Info, whole
    bool file_name = false;   // the file table of an entry without stage-two folders, whole
    bool folder = false;      // the "folder" row of the stage-two description, whole
  };
  shown_selection shown_;
  // Every menu's selected index when the last frame was drawn: a button acts only on a selection
  // drawn since it last changed.
  std::vector<int> drawn_selections_;
  bool input_dropped_told_ = false;
  ftxui::log_repeats repeats_;
  // The action of a button that programs the selection down to `depth` (2: card and entry, 3: and
  // the stage-two entry): `act` when the user saw it, else a refusal in the log.
  std::function<void()> on_shown(std::size_t depth, const char* button, void (ui_components::*act)());
  // Whether the last frame showed the selection `path` names, each level told apart from the others.
  bool selection_seen(const std::vector<std::any>& path, std::size_t depth) const;

  // Whether the selection names a card and a catalogue entry; when not, the reason is logged.
  bool can_program(const char* button, const std::vector<std::any>& path) const;

  void init_compos();
  ftxui::Component generate_final_comp(ftxui::Component device_menu, ftxui::Component info_tab,
                                       ftxui::Component firmware_tab);
};
