#include "ui_components.hpp"

#include <console/layout.hpp>
#include <ftxui/component/scroller.hpp>
#include <console/user_sink.hpp>

#include <ftxui/dom/table.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <list>

#include <gentl_common/card_types.h>

using namespace ftxui;

namespace {
// On a small terminal the log window keeps this many rows (its border included) and the panels
// above it scroll; below the smallest usable size one line asks for a larger terminal.
constexpr int kLogRows = 8;
constexpr const char* kKeyHelp = "Ctrl-C 退出 · Tab 切换 · 方向键 移动 · 空格/回车 选择 · 滑块: 回车后 ←→";
}  // namespace

ui_components::ui_components() {
  scan_cards();
  init_dev_list();
  init_others();
  init_power_ctl();
  init_fan_ctl();
  init_self_test();
  init_conn_ctl();
  init_final_ui();
}

ui_components::~ui_components() = default;

dev_info* ui_components::selected() {
  if (selected_card < 0 || selected_card >= static_cast<int>(devices.size())) return nullptr;
  return &devices[static_cast<std::size_t>(selected_card)];
}

void ui_components::scan_cards() {
  devices.resize(256);
  std::size_t opened = 0;
  while (opened < devices.size() && open_card(devices[opened], static_cast<std::uint32_t>(opened))) ++opened;
  if (opened == 0) LOG_WARNING(g_logger, "{}", no_card_message(errno));
  devices.resize(opened);
}

void ui_components::refresh() {
  settle_fan_box();
  // Without a card there is no status to read, but the log still shows what was logged.
  if (dev_info* d = selected()) read_status(*d);
  std::list<std::string> fetched;
  fetch_log_lines(fetched);
  // Lines wrap at the window's width (on a narrow terminal the message is past the time, thread
  // and source columns), a repeated line shows once, counted. The log view follows the new lines
  // by itself when it was at its end (TailScroller); one the user scrolled up stays where it is.
  log_repeats.append(log_lines, fetched, kMaxLogLines, log_comp);
}

void ui_components::init_dev_list() {
  card_entries.resize(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const char* name = devices[i].channel.text2;
    card_entries[i] = fmt::format("{}: {}", i, std::string(name, strnlen(name, sizeof devices[i].channel.text2)));
  }
  card_titles.resize(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string serial(devices[i].channel.serial,
                             strnlen(devices[i].channel.serial, sizeof devices[i].channel.serial));
    card_titles[i] = fmt::format("CXP · {} · {}", card_entries[i], serial);
  }
  auto option = RadioboxOption::Simple();
  option.on_change = [this] { on_card_selected(); };
  card_list = Radiobox(&card_entries, &selected_card, option);
}

void ui_components::on_card_selected() {
  // A change of the 自动 box not yet written goes to the card it was made on, which was on screen.
  flush_fan_box();
  dev_info* d = selected();
  if (!d) return;
  power_mode = read_power_mode(*d);
  show_card_fan(*d);
}

void ui_components::init_others() {
  card_info = Scroller(Renderer([this] { return draw_card_info(); }));
  fan_status = Renderer([this] { return draw_fan_status(); });
  power_status = Renderer([this] { return draw_power_status(); });
  stream_panel = Scroller(Renderer([this] { return draw_stream_status(); }));
  clear_button = Button(
      "清除误码",
      [this] {
        if (card_seen("清除误码")) clear_selected();
      },
      ButtonOption::Animated());
  link_panel = Renderer([this] { return draw_link_status(); });
  log_comp = TailScroller(Renderer([this] { return draw_log(); }));
}

bool ui_components::card_seen(const char* control) {
  if (card_named.told_apart || selected() == nullptr) return true;
  LOG_WARNING(g_logger, "{} refused: the selected card is not on screen", control);
  return false;
}

void ui_components::clear_selected() {
  if (dev_info* d = selected()) clear_counters(*d);
}

void ui_components::init_power_ctl() {
  power_modes = {"自动", "关闭", "开启"};
  auto option = RadioboxOption::Simple();
  option.on_change = [this] {
    if (card_seen("电源控制")) on_power_changed();
  };
  power_control = Radiobox(&power_modes, &power_mode, option);
}

void ui_components::on_power_changed() {
  // A refused change leaves the card as it was, and the screen shows what the card holds.
  if (dev_info* d = selected(); d && !set_power(*d, power_mode)) power_mode = read_power_mode(*d);
}

void ui_components::init_fan_ctl() {
  auto box = CheckboxOption::Simple();
  box.on_change = [this] {
    if (!card_seen("风扇控制")) return;
    fan_box_card = selected_card;
    fan_box_changed = clock();
  };
  SliderOption<std::uint32_t> duty;
  duty.value = &fan_duty;
  duty.min = 0u;
  duty.max = 100u;
  duty.increment = 1u;
  duty.direction = Direction::Right;
  duty.on_change = [this] {
    fan_adjusted = true;
    if (card_seen("风扇控制")) apply_fan();
  };
  // Held ←/→ write only outside a dead band around the duty last sent; after an adjustment any other
  // key on the slider (Return or Escape ending it, a key that leaves it) sends the duty shown if it
  // was not sent, so the card ends at what the slider shows. Keys that only pass by write nothing.
  Component slider = CatchEvent(Slider(duty), [this](const Event& e) {
    const bool step =
        e == Event::ArrowLeft || e == Event::ArrowRight || e == Event::Character('h') || e == Event::Character('l');
    if (fan_adjusted && !step && !e.is_mouse() && e != Event::Custom) {
      fan_adjusted = false;
      if (card_seen("风扇控制")) apply_fan(true);
    }
    return false;
  });
  fan_control = Container::Horizontal({
      Checkbox("自动", &fan_auto, box),
      Renderer([] { return separatorEmpty(); }),
      slider,
  });
}

void ui_components::apply_fan(bool exact) {
  dev_info* d = selected();
  if (!d) return;
  set_fan(*d, fan_auto, static_cast<int>(fan_duty), exact);
  if (d->control_refused) show_card_fan(*d);
}

void ui_components::show_card_fan(dev_info& d) {
  int duty = static_cast<int>(fan_duty);
  read_fan_control(d, &fan_auto, &duty);
  fan_duty = static_cast<std::uint32_t>(duty);
  fan_adjusted = false;
}

bool ui_components::flush_fan_box() {
  if (fan_box_card < 0) return true;
  fan_box_changed -= kFanBoxSettle;
  return settle_fan_box();
}

bool ui_components::settle_fan_box() {
  if (fan_box_card < 0 || clock() - fan_box_changed < kFanBoxSettle) return true;
  const auto card = static_cast<std::size_t>(fan_box_card);
  fan_box_card = -1;
  if (card >= devices.size()) return true;
  // Compared with what was last sent: a box toggled back to where it was writes nothing.
  dev_info& d = devices[card];
  d.control_refused = false;
  set_fan(d, fan_auto, static_cast<int>(fan_duty));
  if (!d.control_refused) return true;
  // Refused (another program writes the card): the card is as it was, and so is the box.
  if (card == static_cast<std::size_t>(selected_card)) show_card_fan(d);
  return false;
}

void ui_components::init_self_test() {
  // The self-test boxes only keep their state: nothing on the card runs a self-test yet.
  self_test = Container::Vertical({
      Checkbox("GPIO自检", &gpio_test, CheckboxOption::Simple()),
      Checkbox("数据收发自检", &data_test, CheckboxOption::Simple()),
  });
}

void ui_components::init_conn_ctl() {
  loop_box = Checkbox("循环", &loop, CheckboxOption::Simple());
  auto slider = [](int* value, int min, int max, int step) {
    SliderOption<int> o;
    o.value = value;
    o.min = min;
    o.max = max;
    o.increment = step;
    return Slider(o);
  };
  sliders = Container::Vertical({
      slider(&serdes_lock_ms, 0, 20, 1),
      slider(&reconnect_interval_ms, 0, 500, 10),
      slider(&retry_count, 1, 10, 1),
  });
  slider_labels = Container::Vertical({
      Renderer([this] { return text(fmt::format("Serdes Lock 时间： {:>3}ms", serdes_lock_ms)); }),
      Renderer([this] { return text(fmt::format("重连间隔： {:>3}ms", reconnect_interval_ms)); }),
      Renderer([this] { return text(fmt::format("重试次数： {:>3}次", retry_count)); }),
  });
  stage_boxes = Container::Vertical({
      Checkbox("STAGE1", &stage1, CheckboxOption::Simple()),
      Checkbox("STAGE2", &stage2, CheckboxOption::Simple()),
  });
  speeds = {"CXP-1", "CXP-2", "CXP-3", "CXP-5", "CXP-6", "CXP-10", "Hazel"};
  speed_auto_box = Checkbox("自动", &speed_auto, CheckboxOption::Simple());
  speed_list = Radiobox(&speeds, &speed_index);
  link_choices.clear();
  for (int i = 0; i < 4; ++i) link_choices.push_back({fmt::format("连接 {}", i), false});
  Components boxes;
  for (auto& c : link_choices) boxes.push_back(Checkbox(c.label, &c.ticked, CheckboxOption::Simple()));
  link_boxes = Container::Vertical(std::move(boxes));
  links_auto_box = Checkbox("自动", &links_auto, CheckboxOption::Simple());
  start_button = Button(
      "开始协商",
      [this] {
        if (card_seen("开始协商")) request_discovery(*this);
      },
      ButtonOption::Animated());
}

void request_discovery(ui_components& ui) {
  dev_info* d = ui.selected();
  if (!d || discovery_busy(*d)) return;
  d->retry_count = ui.retry_count;
  d->reconnect_interval_ms = ui.reconnect_interval_ms;
  d->stage1 = ui.stage1;
  d->stage2 = ui.stage2;
  d->speed_auto = ui.speed_auto;
  d->speed_index = ui.speed_index;
  d->links_auto = ui.links_auto;
  d->serdes_lock_ms = ui.serdes_lock_ms;
  d->link_mask = 0;
  for (std::size_t i = 0; i < ui.link_choices.size() && i < 4; ++i)
    if (ui.link_choices[i].ticked) d->link_mask |= 1u << i;
  start_discovery(*d);
}

Element ui_components::draw_card_info() {
  dev_info* d = selected();
  if (!d) return vbox({});
  const std::string serial(d->channel.serial, strnlen(d->channel.serial, sizeof d->channel.serial));
  const std::vector<std::vector<std::string>> rows = {
      {"序 列 号：", serial},
      {"CXP 版本：", d->cxp_version},
      {"IO 版本：", d->io_version},
      {"驱动版本：", d->driver_version},
      {"FPGA版本：", d->fpga_version},
      {"FPGA dfx：", d->fpga_dfx},
      {"编译日期：", d->build_date},
      {"编译时间：", d->build_time},
      {"PCIe速度：", fmt::format("x{}, {}Gb/s", d->pcie_width, d->pcie_speed)},
      {"最大载荷：", fmt::format("{} 字节", d->pcie_payload)},
  };
  Table table(rows);
  table.SelectColumn(0).DecorateCells(align_right);
  // Too narrow for label and value side by side (an 80-column terminal): each value under its label.
  Elements narrow;
  for (const auto& row : rows) {
    narrow.push_back(text(row[0]));
    narrow.push_back(hbox({text(" "), text_wrapped(row[1])}));
  }
  return wide_or_narrow(vbox({table.Render()}), vbox(std::move(narrow)));
}

Element ui_components::draw_fan_status(bool narrow) {
  dev_info* d = selected();
  if (!d) return vbox({});
  const char* spacer = narrow ? "  " : "    ";
  return hbox({
      text(fmt::format("芯片温度:{:>4.1f}℃", d->chip_temp)),
      text(spacer),
      text(fmt::format("风扇功率:{:>3}%", d->fan_duty)),
      text(spacer),
      text(fmt::format("风扇速度:{:>3.0f}rps", d->fan_rps)),
  });
}

Element ui_components::draw_power_status(bool narrow) {
  dev_info* d = selected();
  if (!d) return vbox({});
  Elements rows;
  for (std::size_t i = 0; i < d->links.size(); ++i) {
    const link_power& l = d->links[i];
    const double volts = double(l.voltage_mv) / 1000, amperes = double(l.current_ma) / 1000;
    rows.push_back(
        text(narrow ? fmt::format("Link {}: {:<8} {:.3f}V {:.3f}A", i, link_state_name(l.state), volts, amperes)
                    : fmt::format("Link {}: {:<8} {: 2.3f}V {: 2.3f}A", i, link_state_name(l.state), volts, amperes)));
  }
  return vbox(std::move(rows));
}

Element ui_components::draw_stream_status() {
  dev_info* d = selected();
  if (!d) return vbox({});
  Table table({
      {"stream 状态：", fmt::format("{:08X}", d->stream_status)},
      {"link 状态：", fmt::format("{:08X}", d->link_status)},
      {"相机帧率：", fmt::format("{} fps", d->frame_rate)},
      {"总帧数：", fmt::format("{}", d->frame_count)},
      {"丢帧数：", fmt::format("{}", d->lost_frames)},
      {"trigger 发送数：", fmt::format("{}", d->trigger_sent)},
      {"trigger 响应数：", fmt::format("{}", d->trigger_acked)},
      {"帧大小：", fmt::format("{} 字节", d->frame_size)},
      {"所用缓冲：", fmt::format("{} 字节", d->buffer_used)},
      {"缓冲状态：", fmt::format("{}", d->buffer_state)},
      {"可用描述符：", fmt::format("{}", d->free_descriptors)},
  });
  table.SelectColumn(0).DecorateCells(align_right);
  const Color c = d->trigger_sent == d->trigger_acked ? Color::Green : Color::Red;
  table.SelectRow(5).DecorateCells(color(c));
  table.SelectRow(6).DecorateCells(color(c));
  return vbox({table.Render()});
}

Element ui_components::draw_link_status() {
  dev_info* d = selected();
  if (!d) return vbox({});
  const bool fibre = is_fibre_card(d->channel.card_type);
  std::vector<std::vector<std::string>> rows;
  if (fibre)
    rows.push_back({"ID", "rcved pkt", "crc err", "FEC corrected", "FEC uncorrected"});
  else
    rows.push_back({"ID", "rcved pkt", "crc err", "size err", "idle err"});
  for (std::size_t i = 0; i < 4; ++i) {
    const link_counters& c = d->counters[i];
    rows.push_back({fmt::format("{}", i), fmt::format("{}", c.packets), fmt::format("{}", c.crc_errors),
                    fmt::format("{}", fibre ? c.fec_corrected : c.size_errors),
                    fmt::format("{}", fibre ? c.fec_uncorrected : c.idle_errors)});
  }
  Table table(rows);
  table.SelectColumn(0).BorderRight(LIGHT);
  table.SelectRow(0).Decorate(bold);
  table.SelectRow(0).DecorateCells(center);
  table.SelectRow(0).SeparatorVertical(LIGHT);
  table.SelectRow(0).BorderBottom(DOUBLE);
  table.SelectRows(1, -1).DecorateCells(align_right);
  table.SelectRows(1, -1).DecorateAlternateRow(bgcolor(Color::Palette256(236)), 2, 0);
  for (int j = 1; j <= 4; ++j) {
    const link_counters& c = d->counters[static_cast<std::size_t>(j - 1)];
    const bool bad = c.crc_errors != 0 || c.fec_corrected != 0 || c.fec_uncorrected != 0;
    table.SelectRow(j).DecorateCells(color(bad ? Color::Red : Color::Green));
  }
  return table.Render();
}

Element ui_components::draw_log() {
  Elements lines(log_lines.begin(), log_lines.end());
  return vbox(std::move(lines));
}

void ui_components::init_final_ui() {
  // In the order of the screen, row by row, left to right: Tab goes where the eye goes.
  auto all = Container::Horizontal({card_list,   card_info,      power_status, power_control,  self_test,
                                    fan_status,  fan_control,    stream_panel, link_panel,     loop_box,
                                    stage_boxes, speed_auto_box, speed_list,   links_auto_box, link_boxes,
                                    sliders,     slider_labels,  clear_button, start_button,   log_comp});
  main_comp = Renderer(all, [this] { return draw_screen(); });
}

Element ui_components::draw_screen() {
  auto titled = [](const char* title, Element e) { return window(text(title), std::move(e)); };
  auto column = [](const char* title, Component top, Component list) {
    return vbox(
        {text(title) | center, top->Render() | center, separator(), list->Render() | vscroll_indicator | frame});
  };
  // The power and fan panes, as the spacing of their lines chooses.
  auto power_and_fan = [&](Element power, Element fan) {
    return vbox({
        hbox({
            titled("电源状态", std::move(power) | vscroll_indicator | frame) | xflex,
            vbox({titled("电源控制", power_control->Render()), titled("自检控制", self_test->Render() | vcenter)}),
        }),
        titled("风扇控制", vbox({std::move(fan) | center, fan_control->Render()})),
    });
  };
  auto card_row = [&](Element power_and_fan_panes) {
    return hbox({
        titled("采集卡清单", card_list->Render() | vscroll_indicator | frame | size(HEIGHT, LESS_THAN, 10)),
        titled("采集卡信息", card_info->Render()) | xflex,
        std::move(power_and_fan_panes),
    });
  };
  // Short of room (80 columns), the power and fan lines close up their spacing, so that the card
  // information keeps room for a serial number whole.
  auto cards = wide_or_narrow(card_row(power_and_fan(power_status->Render(), fan_status->Render())),
                              card_row(power_and_fan(draw_power_status(true), draw_fan_status(true))));
  Element stream = titled("STREAM 状态", stream_panel->Render());
  Element links = titled("链接状态", link_panel->Render());
  Element negotiation = titled("协商控制", hbox({
                                               column("步骤", loop_box, stage_boxes),
                                               separator(),
                                               column("速度", speed_auto_box, speed_list),
                                               separator(),
                                               column("通道", links_auto_box, link_boxes),
                                           }));
  // Short of room for the three side by side (an 80-column terminal), the negotiation panel goes
  // below, so that the stream values keep room beside their labels.  Each element is laid out in
  // the form chosen only.
  auto link_row =
      wide_or_narrow(hbox({stream | xflex, links, negotiation}), vbox({hbox({stream | xflex, links}), negotiation}));
  auto settings_row = hbox({
      titled("杂项", hbox({sliders->Render() | xflex, slider_labels->Render()})) | xflex,
      vbox({clear_button->Render() | vcenter, separator(), start_button->Render() | vcenter}),
  });
  Element panels = vbox({cards, link_row, settings_row});
  // The frame's title names the selected card: it stays on screen while the panels scroll, so
  // every control that writes the card is seen with the card it writes.
  card_named = {};
  Element title = text("CXP");
  if (selected() != nullptr) {
    const auto card = static_cast<std::size_t>(selected_card);
    title = text(card_titles[card]) | mark_told_apart(card_named, card_titles, card);
  }
  return fit_terminal(
      window(std::move(title),
             vbox({panels_over_log(std::move(panels), titled("日志", log_comp->Render()), kLogRows), text(kKeyHelp)})),
      kConsoleMinWidth, kConsoleMinHeight);
}
