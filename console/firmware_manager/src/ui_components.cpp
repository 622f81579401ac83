// The UI object: component tree, selection path, the two programming actions,
// the job slot and the log panel.
#include "ui_components.hpp"

#include "boot_journal.hpp"
#include "card_lock.hpp"

#include <console/layout.hpp>
#include <ftxui/component/scroller.hpp>
#include <console/user_sink.hpp>

#include <ftxui/dom/table.hpp>

#include <fmt/format.h>

#include "text/text.hpp"

#include <algorithm>
#include <csignal>
#include <exception>
#include <system_error>
#include <typeinfo>

#include <pthread.h>

using namespace ftxui;

namespace {

using path_step = std::function<void(std::vector<std::any>&)>;

// On a small terminal the log window keeps this many rows (its border included) and the panels
// above it scroll; below the smallest usable size one line asks for a larger terminal.
constexpr int kLogRows = 9;
constexpr const char* kKeyHelp = "Ctrl-C: quit · Tab/Shift-Tab: next/previous · arrows: move · Enter: press";

// Lists take at most this many columns (the card list more: its labels carry the serial number); a
// longer name is cut there with "…" and shown whole (wrapped) in the panel beside the list, which
// gives way first when the terminal is narrow.
constexpr int kListMaxWidth = 22, kCardListMaxWidth = 28;
// A description asks for this many rows at most: a longer one scrolls in them instead of pushing
// the lists, the card panes and the buttons away.
constexpr int kInfoRows = 12;
// The card list and information keep two rows (and their borders) on a short terminal.
constexpr int kCardRowsFloor = 4;

// Name, ": ", value rows; a value wider than the panel wraps, the names stay whole.
Element two_pane_table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<Element>> cells;
  cells.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<Element> line;
    line.reserve(row.size());
    for (std::size_t i = 0; i < row.size(); ++i)
      line.push_back(i + 1 == row.size() ? text_wrapped(row[i]) : text(row[i]));
    cells.push_back(std::move(line));
  }
  Table table(std::move(cells));
  table.SelectColumn(0).DecorateCells(align_right);
  return table.Render();
}

// A stage-two's description under a first `folder` row (`folder_shown` tells at every drawing
// whether that row was on screen whole); only the rows in view are built, so a description of
// many thousand rows is shown at once (the rows are the catalogue's, kept while the program runs).
Element description_table(const std::string& folder, const std::vector<std::vector<std::string>>& rows,
                          bool& folder_shown) {
  auto first = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"folder", ":", folder});
  return text_table(
      {rows.size() + 1,
       [first, &rows](std::size_t r) -> const std::vector<std::string>& { return r == 0 ? *first : rows[r - 1]; }},
      {true}, &folder_shown);
}

Element card_info_table(const dev_info& d) {
  const std::uint32_t stage2_id = d.device.word[6];
  return two_pane_table({
      {"index", ": ", fmt::format("{}", d.index)},
      {"model", ": ", field_text(d.channel.text2, sizeof d.channel.text2)},
      {"S/N", ": ", field_text(d.channel.serial, sizeof d.channel.serial)},
      {"boot ver", ": ", fmt::format("{}", d.device.word[0])},
      {"stage1 ver", ": ", d.stage1_version},
      {"stage2 id", ": ", stage2_id == 0 ? std::string("unknown") : fmt::format("{}", stage2_id)},
      {"firmware name", ": ", d.stage2_valid ? field_text(d.stage2.name, sizeof d.stage2.name) : std::string("EMPTY!")},
  });
}

// The file table of an entry without stage-two folders; `name_shown` tells at every drawing
// whether its "file name" row, which names the image whole, was on screen whole.
Element file_table(const fm_info& entry, const std::string& shown_name, bool& name_shown) {
  std::error_code ec;
  const auto size = entry.path.empty() ? std::uintmax_t(0) : std::filesystem::file_size(entry.path, ec);
  const std::string size_text = (entry.path.empty() || ec) ? std::string("no such file") : fmt::format("{}", size);
  auto rows = std::make_shared<const std::vector<std::vector<std::string>>>(std::vector<std::vector<std::string>>{
      {"file name", ": ", shown_name},
      {"file size", ": ", size_text},
  });
  return text_table({rows->size(), [rows](std::size_t r) -> const std::vector<std::string>& { return (*rows)[r]; }},
                    {true}, &name_shown);
}

// The list scrolls up and down only: every entry starts at the window's left edge, with its marker.
Element menu_window(const char* title, const Component& menu, int max_width = kListMaxWidth) {
  return window(text(title) | center, menu->Render() | vscroll_indicator | yframe) | size(WIDTH, LESS_THAN, max_width);
}

// A list whose selected entry notes, at every drawing, whether the user saw it and could tell it
// from the others (a long name cut with "…" may read like its neighbour): the buttons act only on
// entries that were on screen. Names are shown with nothing hidden, and two that would still look
// alike (é composed and decomposed) with their characters escaped; the entries stay the names.
Component shown_menu(std::vector<std::string>* entries, int* selected, entry_seen& seen) {
  MenuOption option = MenuOption::Vertical();
  option.entries = entries;
  option.selected = selected;
  auto shown = std::make_shared<std::vector<std::string>>();
  auto shown_of = std::make_shared<std::vector<std::string>>();  // the entries `shown` was made for
  option.entries_option.transform = [&seen, entries, shown, shown_of](const EntryState& s) {
    if (*shown_of != *entries) {
      *shown = txt::shown_apart(*entries);
      *shown_of = *entries;
    }
    const std::size_t index = std::size_t(s.index);
    Element e = text((s.active ? "> " : "  ") + (index < shown->size() ? (*shown)[index] : txt::visible(s.label)));
    if (s.focused) e |= inverted;
    if (s.active) e |= bold | mark_told_apart(seen, *shown, index, "> ");
    return e;
  };
  return Menu(option);
}

// The names of a map's entries as shown_apart shows them, in the map's order.
template <class Map>
std::vector<std::string> shown_keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return txt::shown_apart(keys);
}

Component info_panel(const dev_info& d) {
  return Scroller(Renderer([&d] { return vbox({card_info_table(d)}); }));
}

path_step process_specific_version(const std::string& entry_name, fm_info& entry, Components& entry_panels,
                                   std::list<std::vector<std::string>>& entry_lists, std::list<int>& selections,
                                   entry_seen& shown, bool& entry_name_shown, bool& folder_shown) {
  entry_lists.emplace_back();
  selections.push_back(0);
  std::vector<std::string>& names = entry_lists.back();
  int& selected = selections.back();
  Components panels;
  const std::vector<std::string> folders_shown = shown_keys(entry.stage2s);
  for (auto& [key, stage2] : entry.stage2s) {
    names.push_back(key);
    // The description is read and its table made when the entry is first shown, then kept: a
    // description of many thousand rows costs nothing at start-up unless it is the one on screen.
    // The catalogue never changes after start.
    auto table = std::make_shared<Element>();
    auto folder = std::make_shared<const std::string>(folders_shown[names.size() - 1]);
    fm_stage2* described = &stage2;
    panels.push_back(Scroller(Renderer([table, folder, described, &folder_shown] {
      if (!*table) *table = description_table(*folder, describe(*described), folder_shown);
      return vbox({*table});
    })));
  }
  Component stage2_menu = shown_menu(&names, &selected, shown);
  Component stage2_tab = Container::Tab(std::move(panels), &selected);
  // The boot entry's whole name heads the pane and stays put while the description scrolls: the
  // Boot List cuts long names, and two entries may differ only at their end.
  auto boot_name = std::make_shared<const std::string>(entry_name);
  entry_panels.push_back(Renderer(
      Container::Horizontal({stage2_menu, stage2_tab}), [stage2_menu, stage2_tab, boot_name, &entry_name_shown] {
        return hbox({
            menu_window("Stage2 List", stage2_menu),
            window(text("Stage2 Info") | center,
                   vbox({
                       hbox({text("boot entry:"), paragraph(*boot_name) | xflex}) | mark_shown(entry_name_shown),
                       stage2_tab->Render() | vscroll_indicator | yframe | ask_rows_at_most(kInfoRows) | yflex_shrink,
                   })) |
                xflex,
        });
      }));
  return [&names, &selected](std::vector<std::any>& path) {
    if (selected >= 0 && std::size_t(selected) < names.size()) path.emplace_back(names[std::size_t(selected)]);
  };
}

path_step process_specific_version_empty(const fm_info& entry, const std::string& file_name, Components& entry_panels,
                                         bool& file_name_shown) {
  Element table = file_table(entry, file_name, file_name_shown);
  entry_panels.push_back(Renderer([table] { return window(text("") | center, table); }));
  return [](std::vector<std::any>&) {};
}

path_step process_device(dev_info& d, Components& info_panels, Components& firmware_panels,
                         std::list<std::vector<std::string>>& entry_lists, std::list<int>& selections,
                         entry_seen& entry_shown, entry_seen& stage2_shown, bool& entry_name_shown,
                         bool& file_name_shown, bool& folder_shown) {
  info_panels.push_back(info_panel(d));
  entry_lists.emplace_back();
  selections.push_back(0);
  std::vector<std::string>& keys = entry_lists.back();
  int& selected = selections.back();
  Components entry_panels;
  std::vector<path_step> steps;
  // Each entry and image file named as the lists show it: nothing hidden, look-alikes escaped.
  const std::vector<std::string> entries_shown = shown_keys(d.fw_map);
  std::vector<std::string> files;
  for (const auto& [key, entry] : d.fw_map) files.push_back(entry.path.filename().string());
  const std::vector<std::string> files_shown = txt::shown_apart(files);
  for (auto& [key, entry] : d.fw_map) {
    const std::size_t i = keys.size();
    steps.push_back(entry.stage2s.empty()
                        ? process_specific_version_empty(entry, files_shown[i], entry_panels, file_name_shown)
                        : process_specific_version(entries_shown[i], entry, entry_panels, entry_lists, selections,
                                                   stage2_shown, entry_name_shown, folder_shown));
    keys.push_back(key);
  }
  Component boot_menu = shown_menu(&keys, &selected, entry_shown);
  Component boot_tab = Container::Tab(std::move(entry_panels), &selected);
  Element dir_text = text(d.fw_dir.native());
  firmware_panels.push_back(Renderer(Container::Horizontal({boot_menu, boot_tab}), [dir_text, boot_menu, boot_tab] {
    return vbox({
        window(text("Firmware Directory") | center, dir_text),
        hbox({menu_window("Boot List", boot_menu), boot_tab->Render() | xflex}) | xflex | yflex_shrink,
    });
  }));
  return [&keys, &selected, steps = std::move(steps)](std::vector<std::any>& path) {
    if (selected < 0 || std::size_t(selected) >= keys.size()) return;
    path.emplace_back(keys[std::size_t(selected)]);
    steps[std::size_t(selected)](path);
  };
}

path_step process_device_for_empty(Components& firmware_panels) {
  firmware_panels.push_back(Renderer([] { return window(text("") | center, text("No Firmware Found!")); }));
  return [](std::vector<std::any>& path) { path.emplace_back(-1); };
}

}  // namespace

ui_components::ui_components() {
  ll_init(devices, firmware_root(), descriptions::when_asked);
  init_compos();
}

ui_components::~ui_components() {
  join_job();
  ll_deinit(devices);
}

void ui_components::init_compos() {
  entry_lists.emplace_back();
  selections.push_back(0);
  std::vector<std::string>& labels = entry_lists.back();
  int& card = selections.back();
  Components info_panels, firmware_panels;
  std::vector<path_step> card_steps;
  for (dev_info& d : devices) {
    path_step step;
    if (!d.fw_map.empty()) {
      step = process_device(d, info_panels, firmware_panels, entry_lists, selections, shown_.entry, shown_.stage2,
                            shown_.entry_name, shown_.file_name, shown_.folder);
    } else {
      info_panels.push_back(info_panel(d));
      step = process_device_for_empty(firmware_panels);
    }
    labels.push_back(d.label);
    card_steps.push_back(std::move(step));
  }
  if (devices.empty()) {
    // Pages that say so, where a tab container without pages would print its own placeholder.
    info_panels.push_back(Renderer([] { return text("no card"); }));
    firmware_panels.push_back(Renderer([] { return window(text("") | center, text("no card: nothing to program")); }));
  }
  Component device_menu = shown_menu(&labels, &card, shown_.card);
  Component firmware_tab = Container::Tab(std::move(firmware_panels), &card);
  Component info_tab = Container::Tab(std::move(info_panels), &card);
  log_comp = TailScroller(Renderer([this] {
    Elements lines(log_lines.begin(), log_lines.end());
    return vbox(std::move(lines));
  }));
  main_comp = generate_final_comp(device_menu, info_tab, firmware_tab);
  selection_path = [&labels, &card, steps = std::move(card_steps)] {
    std::vector<std::any> path;
    if (card >= 0 && std::size_t(card) < labels.size()) {
      path.emplace_back(card);
      steps[std::size_t(card)](path);
    }
    return path;
  };
}

Component ui_components::generate_final_comp(Component device_menu, Component info_tab, Component firmware_tab) {
  Component boot =
      Button("Config Boot", on_shown(2, "Config Boot", &ui_components::config_boot), ButtonOption::Animated());
  Component stage2 =
      Button("Config Stage2", on_shown(3, "Config Stage2", &ui_components::config_stage2), ButtonOption::Animated());
  Component clear = Button(
      "Clear Log", [this] { clear_log(); }, ButtonOption::Animated());
  Component container = Container::Horizontal({device_menu, info_tab, firmware_tab, log_comp, boot, stage2, clear});
  return Renderer(container, [=, this] {
    shown_ = {};  // set again by the entries this frame draws
    const auto row = [] { return hbox({}) | size(HEIGHT, EQUAL, 1); };
    Element panels = vbox({
        text("Firmware Manager") | center,
        row(),
        hbox({
            // Short of rows the card panes give way first (keeping the selected card and a row
            // beside it), then the catalogue lists.
            give_way({hbox({
                          menu_window("Device List", device_menu, kCardListMaxWidth),
                          window(text("Device Info") | center, info_tab->Render() | vscroll_indicator | yframe) | xflex,
                      }),
                      hbox({firmware_tab->Render() | xflex}) | xflex},
                     {kCardRowsFloor}) |
                xflex,
            hbox({}) | size(WIDTH, EQUAL, 1),
            vbox({row(), boot->Render(), row(), stage2->Render(), hbox({}) | yflex, clear->Render() | xflex, row()}),
        }) | yflex_shrink,
    });
    // What this frame shows: a selection changed after it is not on screen until the next one.
    drawn_selections_.assign(selections.begin(), selections.end());
    // On a short terminal the lists and panes give way rather than scroll off: the selected card,
    // image and stage-two entry stay on screen beside the buttons that program them.
    return fit_terminal(
        vbox({panels_over_log(std::move(panels), window(text("LOG"), log_comp->Render()), kLogRows, true),
              text(kKeyHelp)}),
        kConsoleMinWidth, kConsoleMinHeight);
  });
}

std::function<void()> ui_components::on_shown(std::size_t depth, const char* button, void (ui_components::*act)()) {
  return [this, depth, button, act] {
    const std::vector<std::any> path = selection_path();
    const bool programs = !job.joinable() && path.size() >= depth && path[1].type() == typeid(std::string);
    if (programs && !selection_seen(path, depth)) {
      LOG_WARNING(g_logger, "{} refused: the selected card, image or stage-two entry is not on screen", button);
      return;
    }
    (this->*act)();
  };
}

bool ui_components::selection_seen(const std::vector<std::any>& path, std::size_t depth) const {
  // Keys that changed a selection after the last frame (a burst in one read) act on nothing drawn.
  if (!std::equal(selections.begin(), selections.end(), drawn_selections_.begin(), drawn_selections_.end()))
    return false;
  if (!shown_.card.told_apart) return false;
  // An entry with stage-two folders is named whole only in the pane beside the lists; one without
  // them by its list entry, or by its file table when the list cuts names alike.
  const bool entry = path.size() >= 3 ? shown_.entry.drawn && shown_.entry_name
                                      : shown_.entry.told_apart || (shown_.entry.drawn && shown_.file_name);
  const bool stage2 = depth < 3 || shown_.stage2.told_apart || (shown_.stage2.drawn && shown_.folder);
  return entry && stage2;
}

bool ui_components::can_program(const char* button, const std::vector<std::any>& path) const {
  if (path.empty() || std::any_cast<int>(path[0]) < 0 || std::size_t(std::any_cast<int>(path[0])) >= devices.size()) {
    LOG_WARNING(g_logger, "{}: no card; nothing to program", button);
    return false;
  }
  if (path.size() < 2 || path[1].type() != typeid(std::string)) {
    LOG_WARNING(g_logger, "{}: no firmware found for card {}; nothing written", button,
                devices[std::size_t(std::any_cast<int>(path[0]))].label);
    return false;
  }
  return true;
}

void ui_components::clear_log() {
  if (log_lines.empty()) return;
  log_lines.clear();
  repeats_.clear();
  log_comp->OnEvent(Event::End);
}

bool ui_components::refresh_log() {
  std::list<std::string> fresh;
  fetch_log_lines(fresh);
  // A line repeated (a refusal for every key of a held one) shows once, counted. The log view
  // follows the new lines by itself when it was at its end (TailScroller); one the user scrolled
  // up stays where it is, also while the oldest lines go.
  return repeats_.append(log_lines, fresh, kMaxLogLines, log_comp);
}

bool ui_components::drops_input(const Event& event) {
  if (event == Event::Custom || !job.joinable()) return false;
  // A job that has ended is joined at once: the key acts, without waiting for the next tick.
  if (join_finished_job()) return false;
  if (!input_dropped_told_) {
    LOG_WARNING(g_logger, "keys and clicks do nothing until the programming job has ended");
    input_dropped_told_ = true;
  }
  return true;
}

bool ui_components::join_finished_job() {
  if (busy.load() || !job.joinable()) return false;
  job.join();
  return true;
}

void ui_components::join_job() {
  if (job.joinable()) job.join();
}

void ui_components::start_job(std::function<void()>&& fn) {
  if (job.joinable()) return;
  input_dropped_told_ = false;
  // The job's thread takes no asynchronous signal: one would interrupt its card requests (a write
  // cut short by EINTR), and the main thread is the one that answers them. Faults stay deliverable.
  sigset_t all, before;
  sigfillset(&all);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  busy.store(true);
  try {
    job = std::thread([fn = std::move(fn), this] {
      try {
        fn();
      } catch (const std::exception& e) {
        LOG_ERROR(g_logger, "the programming job stopped: {}", e.what());
      }
      busy.store(false);
    });
  } catch (...) {
    busy.store(false);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ui_components::config_boot() {
  if (job.joinable()) {
    LOG_ERROR(g_logger, "BURNING ALREADY IN PROGRESS!");
    return;
  }
  const std::vector<std::any> path = selection_path();
  if (!can_program("Config Boot", path)) return;
  const int card = std::any_cast<int>(path[0]);
  const auto* key = std::any_cast<std::string>(&path[1]);
  dev_info& d = devices[std::size_t(card)];
  auto it = d.fw_map.find(*key);
  if (it == d.fw_map.end()) return;
  const std::filesystem::path& file = it->second.path;
  LOG_INFO(g_logger, "Config boot for device {} with file: {}", d.label, txt::visible(file.native()));
  auto lock = std::make_shared<card_lock>(d);
  if (!lock->held()) return;
  // The card's note of a job under way goes only once the whole image has read back equal.
  start_job([&d, &file, lock] {
    // A note that could not be written is not removed: nothing of it is there to remove.
    bool noted = false;
    ll_burn_static(d.dev, file,
                   {[&] { noted = boot_journal::begin(d, file); },
                    [&] {
                      if (noted) boot_journal::end(d);
                    }});
  });
}

void ui_components::config_stage2() {
  if (job.joinable()) {
    LOG_ERROR(g_logger, "BURNING ALREADY IN PROGRESS!");
    return;
  }
  const std::vector<std::any> path = selection_path();
  if (!can_program("Config Stage2", path)) return;
  const int card = std::any_cast<int>(path[0]);
  dev_info& d = devices[std::size_t(card)];
  if (path.size() < 3) {
    LOG_WARNING(g_logger, "Config Stage2: {} of card {} has no stage-two folder; nothing written",
                txt::visible(std::any_cast<std::string>(path[1])), d.label);
    return;
  }
  auto entry = d.fw_map.find(std::any_cast<std::string>(path[1]));
  if (entry == d.fw_map.end()) return;
  auto stage2 = entry->second.stage2s.find(std::any_cast<std::string>(path[2]));
  if (stage2 == entry->second.stage2s.end()) return;
  const std::filesystem::path shown = stage2->second.path / (d.prefix + "tp1.bin");
  std::string name = stage2->second.path.filename().string();
  LOG_INFO(g_logger, "Config stage2 for device {} with file: {}", d.label, txt::visible(shown.native()));
  auto lock = std::make_shared<card_lock>(d);
  if (!lock->held()) return;
  start_job([dev = d.dev, name = std::move(name), prefix = d.prefix, lock] { ll_burn_stage2(dev, name, prefix); });
}
