#include "ztlog/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZTLOG_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZTLOG_LEAK_CHECKED 1
#endif
#endif
#ifndef ZTLOG_LEAK_CHECKED
#define ZTLOG_LEAK_CHECKED 0
#endif
#if ZTLOG_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <new>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <processthreadsapi.h>
#else
#include <sys/syscall.h>
#endif

#include "text/text.hpp"

namespace ztlog {

namespace {

constexpr std::string_view level_names[] = {"TRACE_L3", "TRACE_L2", "TRACE_L1", "DEBUG",   "INFO",
                                            "NOTICE",   "WARNING",  "ERROR",    "CRITICAL"};
constexpr std::string_view level_codes[] = {"T3", "T2", "T1", "D", "I", "N", "W", "E", "C"};

std::uint64_t os_thread_id() {
#ifdef _WIN32
  thread_local const std::uint64_t id = ::GetCurrentThreadId();
#else
  thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
#endif
  return id;
}

std::string_view base_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view level_name(level l) noexcept {
  auto i = static_cast<std::size_t>(l);
  return i < std::size(level_names) ? level_names[i] : std::string_view("UNKNOWN");
}
std::string_view level_short_code(level l) noexcept {
  auto i = static_cast<std::size_t>(l);
  return i < std::size(level_codes) ? level_codes[i] : std::string_view("?");
}

std::optional<level> level_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(level_names); ++i) {
    if (txt::iequals_ascii(name, level_names[i])) return static_cast<level>(i);
  }
  return std::nullopt;
}

// ------------------------------------------------------------ line formatter

namespace detail {

// Formats record lines for one logger; used by the backend thread only.
class line_formatter {
 public:
  explicit line_formatter(const pattern_options& o) : m_opts(o) {
    compile_pattern();
    compile_time_format();
    // Try the pattern once so a bad spec is refused at logger creation.
    record r;
    r.location = {"x.cpp", 1, "f"};
    r.logger_name = "l";
    r.message = "m";
    std::string out;
    try {
      format(r, time_zone::utc, out);
    } catch (const std::exception& e) {
      throw error("log pattern \"" + o.pattern + "\" not usable: " + e.what());
    }
  }

  // Appends the line(s) of `r` to `out`.
  void format(const record& r, time_zone sink_tz, std::string& out) {
    const time_zone tz = m_opts.tz.value_or(sink_tz);
    const std::string_view file = r.location.file ? r.location.file : "";
    const fmt::format_int line_no(r.location.line);
    const fmt::format_int thread(r.thread_id);
    std::string_view values[field_count];
    values[f_time] = format_time(r.timestamp_ns, tz);
    values[f_thread_id] = std::string_view(thread.data(), thread.size());
    m_short_loc.assign(base_name(file)).append(":").append(line_no.data(), line_no.size());
    values[f_short_source_location] = m_short_loc;
    if (m_uses_full_location) {
      m_full_loc.assign(file).append(":").append(line_no.data(), line_no.size());
      values[f_source_location] = m_full_loc;
    }
    values[f_file_name] = base_name(file);
    values[f_line_number] = std::string_view(line_no.data(), line_no.size());
    values[f_caller_function] = r.location.function ? r.location.function : "";
    values[f_log_level] = level_name(r.lvl);
    values[f_log_level_short_code] = level_short_code(r.lvl);
    values[f_logger] = r.logger_name;
    values[f_process_id] = m_pid;

    auto one_line = [&](std::string_view message) {
      values[f_message] = message;
      for (const auto& seg : m_segments) {
        if (seg.field < 0)
          out.append(seg.text);
        else
          append_field(out, seg, values[seg.field]);
      }
      out.push_back('\n');
    };
    std::string_view msg = r.message;
    if (!m_opts.add_metadata_to_multi_line_logs || msg.find('\n') == std::string_view::npos) {
      one_line(msg);
      return;
    }
    std::size_t start = 0;
    while (true) {
      auto nl = msg.find('\n', start);
      if (nl == std::string_view::npos) {
        if (start < msg.size()) one_line(msg.substr(start));
        break;
      }
      one_line(msg.substr(start, nl - start));
      start = nl + 1;
    }
  }

 private:
  enum field_id {
    f_time,
    f_thread_id,
    f_short_source_location,
    f_source_location,
    f_file_name,
    f_line_number,
    f_caller_function,
    f_log_level,
    f_log_level_short_code,
    f_logger,
    f_message,
    f_process_id,
    field_count
  };

  // A literal text (field < 0) or a field with its format spec.
  struct segment {
    std::string text;  // literal, or "{:spec}" when the spec needs fmt
    int field = -1;
    bool simple = true;  // spec is [[fill]align][width], applied here
    char fill = ' ';
    char align = '<';
    std::size_t width = 0;
  };

  static std::size_t code_points(std::string_view v) {
    std::size_t n = 0;
    for (char c : v)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
  }

  static void append_field(std::string& out, const segment& seg, std::string_view v) {
    if (!seg.simple) {
      fmt::vformat_to(std::back_inserter(out), seg.text, fmt::make_format_args(v));
      return;
    }
    const std::size_t len = seg.width ? code_points(v) : 0;
    if (len >= seg.width) {
      out.append(v);
      return;
    }
    const std::size_t pad = seg.width - len;
    const std::size_t left = seg.align == '>' ? pad : seg.align == '^' ? pad / 2 : 0;
    out.append(left, seg.fill);
    out.append(v);
    out.append(pad - left, seg.fill);
  }

  static bool parse_simple_spec(std::string_view spec, segment& seg) {
    auto is_align = [](char c) { return c == '<' || c == '>' || c == '^'; };
    std::size_t i = 0;
    if (spec.size() >= 2 && is_align(spec[1]) && spec[0] != '{' && spec[0] != '}') {
      seg.fill = spec[0];
      seg.align = spec[1];
      i = 2;
    } else if (!spec.empty() && is_align(spec[0])) {
      seg.align = spec[0];
      i = 1;
    }
    std::size_t width = 0;
    for (; i < spec.size(); ++i) {
      if (spec[i] < '0' || spec[i] > '9' || width > 100000) return false;
      width = width * 10 + static_cast<std::size_t>(spec[i] - '0');
    }
    seg.width = width;
    return true;
  }

  void compile_pattern() {
    static constexpr std::string_view fields[] = {"time",
                                                  "thread_id",
                                                  "short_source_location",
                                                  "source_location",
                                                  "file_name",
                                                  "line_number",
                                                  "caller_function",
                                                  "log_level",
                                                  "log_level_short_code",
                                                  "logger",
                                                  "message",
                                                  "process_id"};
    static_assert(std::size(fields) == field_count);
    const std::string& p = m_opts.pattern;
    std::string literal;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == '(') {
        auto close = p.find(')', i + 2);
        if (close == std::string::npos) throw error("log pattern \"" + p + "\": missing ')'");
        std::string_view inner(p.data() + i + 2, close - i - 2);
        std::string_view name = inner, spec;
        if (auto colon = inner.find(':'); colon != std::string_view::npos) {
          name = inner.substr(0, colon);
          spec = inner.substr(colon + 1);
        }
        auto it = std::find(std::begin(fields), std::end(fields), name);
        if (it == std::end(fields)) throw error("log pattern \"" + p + "\": unknown field '" + std::string(name) + "'");
        if (!literal.empty()) m_segments.push_back({std::move(literal)});
        literal.clear();
        segment seg;
        seg.field = static_cast<int>(it - std::begin(fields));
        if (!parse_simple_spec(spec, seg)) {
          seg.simple = false;
          seg.text = "{:" + std::string(spec) + "}";
        }
        if (seg.field == f_source_location) m_uses_full_location = true;
        m_segments.push_back(std::move(seg));
        i = close;
      } else {
        literal += p[i];
      }
    }
    if (!literal.empty()) m_segments.push_back({std::move(literal)});
  }

  // Splits the time format at %Qms, %Qus and %Qns.
  void compile_time_format() {
    const std::string& t = m_opts.time_format;
    std::string cur;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t.compare(i, 4, "%Qms") == 0 || t.compare(i, 4, "%Qus") == 0 || t.compare(i, 4, "%Qns") == 0) {
        m_time_parts.push_back({std::move(cur), 0});
        cur.clear();
        m_time_parts.push_back({{}, t[i + 2] == 'm' ? 3 : t[i + 2] == 'u' ? 6 : 9});
        i += 3;
      } else if (t[i] == '%' && i + 1 < t.size()) {
        cur += t[i];
        cur += t[++i];
      } else {
        cur += t[i];
      }
    }
    if (!cur.empty()) m_time_parts.push_back({std::move(cur), 0});
  }

  std::string_view format_time(std::uint64_t ns, time_zone tz) {
    auto& cache = m_time_cache[tz == time_zone::utc ? 1 : 0];
    const std::time_t secs = static_cast<std::time_t>(ns / 1000000000ull);
    const std::uint64_t frac = ns % 1000000000ull;
    if (!cache.valid || cache.second != secs) {
      std::tm tm{};
      if (tz == time_zone::utc)
        ::gmtime_r(&secs, &tm);
      else
        ::localtime_r(&secs, &tm);
      cache.parts.clear();
      for (const auto& part : m_time_parts) {
        if (part.frac_digits) {
          cache.parts.emplace_back();
          continue;
        }
        char buf[256];
        std::size_t n = part.text.empty() ? 0 : std::strftime(buf, sizeof buf, part.text.c_str(), &tm);
        cache.parts.emplace_back(buf, n);
      }
      cache.second = secs;
      cache.valid = true;
    }
    m_time_text.clear();
    for (std::size_t i = 0; i < m_time_parts.size(); ++i) {
      int digits = m_time_parts[i].frac_digits;
      if (!digits) {
        m_time_text += cache.parts[i];
        continue;
      }
      std::uint64_t v = frac;
      for (int k = 9; k > digits; --k) v /= 10;
      fmt::format_to(std::back_inserter(m_time_text), "{:0{}}", v, digits);
    }
    return m_time_text;
  }

  struct time_part {
    std::string text;     // strftime text
    int frac_digits = 0;  // 3, 6 or 9 for %Qms, %Qus, %Qns
  };
  struct time_cache {
    bool valid = false;
    std::time_t second = 0;
    std::vector<std::string> parts;
  };

  pattern_options m_opts;
  std::vector<segment> m_segments;
  bool m_uses_full_location = false;
  std::string m_short_loc, m_full_loc;
  std::vector<time_part> m_time_parts;
  time_cache m_time_cache[2];
  std::string m_time_text;
  std::string m_pid = std::to_string(::getpid());
};

}  // namespace detail

// ------------------------------------------------------------ registry and backend

struct registry_access {
  static std::unique_ptr<logger> make(const std::string& name, std::vector<sink_ptr> sinks, const pattern_options& o) {
    return std::unique_ptr<logger>(new logger(name, std::move(sinks), o));
  }
  static void format(logger& l, const record& r, time_zone tz, std::string& out) { l.m_formatter->format(r, tz, out); }
  static void mark_removed(logger& l) { l.m_removed.store(true, std::memory_order_relaxed); }
  // What is left of a logger once its library goes: a removed shell without sinks or pattern.
  static void retire(logger& l) {
    mark_removed(l);
    l.m_sinks.clear();
    l.m_sinks.shrink_to_fit();
    l.m_formatter.reset();
  }
};

namespace {

// Records wait in one byte buffer: a header, then the message bytes.  The
// backend swaps the buffer out whole, so steady logging allocates nothing.
struct queued_header {
  std::uint64_t timestamp_ns;
  std::uint64_t thread_id;
  source_loc loc;
  logger* lg;
  std::uint32_t length;
  level lvl;
};

struct record_queue {
  std::vector<char> bytes;
  std::size_t count = 0;

  void push(const queued_header& h, std::string_view message) {
    const char* hp = reinterpret_cast<const char*>(&h);
    bytes.insert(bytes.end(), hp, hp + sizeof h);
    bytes.insert(bytes.end(), message.begin(), message.end());
    ++count;
  }
  template <class Fn>
  void for_each(Fn&& fn) const {
    std::size_t off = 0;
    while (off + sizeof(queued_header) <= bytes.size()) {
      queued_header h;
      std::memcpy(&h, bytes.data() + off, sizeof h);
      off += sizeof h;
      fn(h, std::string_view(bytes.data() + off, h.length));
      off += h.length;
    }
  }
  bool empty() const { return count == 0; }
  void clear() {
    // Give back what a burst made the buffer grow to.
    if (bytes.capacity() > (std::size_t{4} << 20))
      std::vector<char>().swap(bytes);
    else
      bytes.clear();
    count = 0;
  }
  void swap(record_queue& o) {
    bytes.swap(o.bytes);
    std::swap(count, o.count);
  }
};

// Writers block once this much text waits for a running backend.
constexpr std::size_t max_queued_bytes = std::size_t{64} << 20;
// Writers cut the backend's nap short once this much text waits.
constexpr std::size_t wake_queued_bytes = std::size_t{1} << 20;
// Longer messages are cut (a record is never larger than this).
constexpr std::size_t max_message_bytes = std::size_t{16} << 20;
constexpr auto nap = std::chrono::milliseconds(1);
constexpr int deep_sleep_after_naps = 20;

}  // namespace

// Everything the backend and the registries share, reached by loggers through
// their own pointer (a logger handed across shared objects keeps using the
// queue of the library copy that made it).
struct detail::logging_state {
  // Queue between the callers and the backend thread.
  std::mutex qm;
  std::condition_variable work_cv;  // backend waits for records or stop
  std::condition_variable done_cv;  // flush() and blocked writers wait for progress
  record_queue queue;
  std::uint64_t enqueued = 0;  // records queued so far
  std::uint64_t written = 0;   // records handed to the sinks so far
  bool stop_requested = false;
  bool backend_waiting = false;  // in deep sleep: writers must wake it
  bool wake_requested = false;   // flush, stop or a full queue cut a nap short
  bool running = false;          // guarded by qm
  std::thread::id backend_id;    // guarded by qm

  std::mutex lifecycle;  // start and stop
  std::thread backend;

  std::mutex reg;
  std::map<std::string, std::unique_ptr<logger>> loggers;
  // Removed loggers are kept: queued records and late callers still use them.
  std::vector<std::unique_ptr<logger>> removed;
  std::map<std::string, sink_ptr> sinks;
};

namespace {

using state = detail::logging_state;

void stop_backend_of(state& s);

std::vector<std::unique_ptr<logger>>* new_retired_list() {
  auto* list = new std::vector<std::unique_ptr<logger>>;
#if ZTLOG_LEAK_CHECKED
  // Once the library is unloaded nothing it holds points here any more: the leak checker is told
  // that the list and the shells it holds are kept on purpose.
  __lsan_ignore_object(list);
#endif
  return list;
}

// The state lives as long as the library that holds it: a program that loads and unloads a
// producer many times must not keep a copy per load. At unload (or exit) the backend writes what
// is queued and ends, the sinks close and the state is freed. The loggers are left as removed
// shells (a few bytes each), so a thread that still holds one drops its records instead of
// reaching freed memory.
struct state_owner {
  state* s = new state;
  // The retired shells stay reachable from here, never freed.
  std::vector<std::unique_ptr<logger>>* retired = new_retired_list();
  bool left = false;  // left to the process exit
  ~state_owner() {
    if (left) return;
    stop_backend_of(*s);
    {
      std::lock_guard<std::mutex> lock(s->reg);
      for (auto& [name, l] : s->loggers) {
        registry_access::retire(*l);
        retired->push_back(std::move(l));
      }
      for (auto& l : s->removed) {
        registry_access::retire(*l);
        retired->push_back(std::move(l));
      }
      s->loggers.clear();
      s->removed.clear();
      s->sinks.clear();
    }
    delete s;
    s = nullptr;
  }
};

state_owner& owner() {
  static state_owner o;
  return o;
}

state& st() { return *owner().s; }

void report_sink_failure(const sink* s, const char* what) {
  // One message per failing sink, so a broken disk does not flood stderr.
  static std::mutex m;
  static std::vector<const sink*> reported;
  std::lock_guard<std::mutex> lock(m);
  if (std::find(reported.begin(), reported.end(), s) != reported.end()) return;
  reported.push_back(s);
  std::fprintf(stderr, "ztlog: a sink failed: %s\n", what);
}

void report_lost_records() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  static constexpr char words[] = "ztlog: log records lost: not enough memory\n";
  (void)!::write(STDERR_FILENO, words, sizeof words - 1);
}

void write_batch(const record_queue& batch, std::vector<sink*>& touched) {
  std::string lines[2];  // per time zone
  batch.for_each([&](const queued_header& q, std::string_view message) {
    record r;
    r.timestamp_ns = q.timestamp_ns;
    r.thread_id = q.thread_id;
    r.location = q.loc;
    r.lvl = q.lvl;
    r.logger_name = q.lg->name();
    r.message = message;
    bool have[2] = {false, false};
    for (const auto& s : q.lg->sinks()) {
      if (!s || q.lvl < s->get_level()) continue;
      int z = s->zone() == time_zone::utc ? 1 : 0;
      try {
        if (!have[z]) {
          lines[z].clear();
          registry_access::format(*q.lg, r, s->zone(), lines[z]);
          have[z] = true;
        }
        s->write(r, lines[z]);
      } catch (const std::exception& e) {
        report_sink_failure(s.get(), e.what());
      }
      if (std::find(touched.begin(), touched.end(), s.get()) == touched.end()) touched.push_back(s.get());
    }
  });
}

}  // namespace

namespace {

void backend_main() {
  state& s = st();
  record_queue batch;
  std::vector<sink*> touched;
  std::unique_lock<std::mutex> lock(s.qm);
  s.backend_id = std::this_thread::get_id();
  int naps = 0;
  while (true) {
    if (s.queue.empty()) {
      if (s.stop_requested) break;
      // Short naps while records keep coming spare the writers a wake-up
      // call per record; after a quiet spell the thread sleeps until woken.
      if (naps < deep_sleep_after_naps) {
        ++naps;
        s.work_cv.wait_for(lock, nap, [&] { return s.wake_requested || s.stop_requested; });
      } else {
        s.backend_waiting = true;
        s.work_cv.wait(lock, [&] { return !s.queue.empty() || s.stop_requested || s.wake_requested; });
        s.backend_waiting = false;
      }
      s.wake_requested = false;
      continue;
    }
    naps = 0;
    batch.swap(s.queue);
    lock.unlock();
    try {
      touched.clear();
      write_batch(batch, touched);
      for (sink* k : touched) {
        try {
          k->flush();
        } catch (const std::exception& e) {
          report_sink_failure(k, e.what());
        }
      }
    } catch (const std::bad_alloc&) {
      // The thread goes on (memory may come back); the program meets the shortage on its own
      // threads and ends in words there. The records of this batch are lost, said once.
      report_lost_records();
    }
    const std::uint64_t n = batch.count;
    batch.clear();
    lock.lock();
    s.written += n;
    s.done_cv.notify_all();
  }
}

}  // namespace

// ------------------------------------------------------------ logger

logger::logger(std::string name, std::vector<sink_ptr> sinks, const pattern_options& options)
    : m_name(std::move(name)),
      m_sinks(std::move(sinks)),
      m_formatter(std::make_unique<detail::line_formatter>(options)),
      m_state(&st()) {
  m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), nullptr), m_sinks.end());
}

logger::~logger() = default;

void logger::vlog(level l, const source_loc& loc, fmt::string_view format, fmt::format_args args) {
  fmt::memory_buffer text;  // messages up to 500 bytes stay on the stack
  try {
    fmt::vformat_to(fmt::appender(text), format, args);
  } catch (const std::exception& e) {
    text.clear();
    fmt::format_to(fmt::appender(text), "[ztlog: message not formatted: {}]", e.what());
  }
  enqueue(l, loc, std::string_view(text.data(), text.size()));
}

void logger::enqueue(level l, const source_loc& loc, std::string_view message) {
  if (m_removed.load(std::memory_order_relaxed)) return;
  if (message.size() > max_message_bytes) message = message.substr(0, max_message_bytes);
  const std::uint64_t thread = os_thread_id();
  state& s = *m_state;
  std::unique_lock<std::mutex> lock(s.qm);
  // Back-pressure only while a backend drains the queue; otherwise keep
  // everything for the next start.
  while (s.running && !s.stop_requested && s.queue.bytes.size() > max_queued_bytes &&
         s.backend_id != std::this_thread::get_id()) {
    s.wake_requested = true;
    s.work_cv.notify_one();
    s.done_cv.wait(lock);
  }
  // Stamped under the queue lock, so the one queue holds every thread's records in time order.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const queued_header h{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                        thread,
                        loc,
                        this,
                        static_cast<std::uint32_t>(message.size()),
                        l};
  const bool was_below = s.queue.bytes.size() < wake_queued_bytes;
  s.queue.push(h, message);
  ++s.enqueued;
  bool wake = s.backend_waiting;
  if (!wake && was_below && s.queue.bytes.size() >= wake_queued_bytes) {
    s.wake_requested = true;
    wake = true;
  }
  lock.unlock();
  if (wake) s.work_cv.notify_one();
}

namespace {

void flush_state(state& s) {
  std::unique_lock<std::mutex> lock(s.qm);
  if (!s.running) return;
  if (std::this_thread::get_id() == s.backend_id) return;  // a sink flushing from the backend
  const std::uint64_t target = s.enqueued;
  s.wake_requested = true;
  s.work_cv.notify_one();
  s.done_cv.wait(lock, [&] { return s.written >= target || !s.running; });
}

}  // namespace

void logger::flush() { flush_state(*m_state); }

// ------------------------------------------------------------ backend control

void start_backend(const backend_options& options) {
  state& s = st();
  std::lock_guard<std::mutex> life(s.lifecycle);
  {
    std::lock_guard<std::mutex> lock(s.qm);
    if (s.running) return;
    s.stop_requested = false;
    s.running = true;
  }
  s.backend = std::thread(backend_main);
  std::string name = options.thread_name.substr(0, 15);  // the kernel's limit
  ::pthread_setname_np(s.backend.native_handle(), name.c_str());
}

void stop_backend() { stop_backend_of(st()); }

namespace {

void stop_backend_of(state& s) {
  {
    // A sink cannot stop the thread it runs on.
    std::lock_guard<std::mutex> lock(s.qm);
    if (s.running && s.backend_id == std::this_thread::get_id()) return;
  }
  std::lock_guard<std::mutex> life(s.lifecycle);
  {
    std::lock_guard<std::mutex> lock(s.qm);
    if (!s.running) return;
    s.stop_requested = true;
  }
  s.work_cv.notify_one();
  s.backend.join();
  std::lock_guard<std::mutex> lock(s.qm);
  s.running = false;
  s.stop_requested = false;
  s.backend_id = {};
  s.done_cv.notify_all();
}

}  // namespace

void leave_to_exit() {
  state_owner& o = owner();
  o.left = true;
  state& s = *o.s;
  // A thread ended inside the queue's lock leaves it held: then nothing more is written.
  std::unique_lock<std::mutex> lock(s.qm, std::try_to_lock);
  if (!lock.owns_lock() || s.queue.empty()) return;
  std::vector<sink*> touched;
  write_batch(s.queue, touched);
  for (sink* k : touched) {
    try {
      k->flush();
    } catch (const std::exception& e) {
      report_sink_failure(k, e.what());
    }
  }
  s.written += s.queue.count;
  s.queue.clear();
}

bool backend_running() noexcept {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.qm);
  return s.running;
}

void flush() { flush_state(st()); }

// ------------------------------------------------------------ loggers

logger* create_or_get_logger(const std::string& name, std::vector<sink_ptr> sinks, const pattern_options& options) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  auto it = s.loggers.find(name);
  if (it != s.loggers.end()) return it->second.get();
  auto l = registry_access::make(name, std::move(sinks), options);
  logger* p = l.get();
  s.loggers.emplace(name, std::move(l));
  return p;
}

logger* get_logger(const std::string& name) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  auto it = s.loggers.find(name);
  return it == s.loggers.end() ? nullptr : it->second.get();
}

void remove_logger(logger* l) {
  if (!l) return;
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  for (auto it = s.loggers.begin(); it != s.loggers.end(); ++it) {
    if (it->second.get() == l) {
      registry_access::mark_removed(*l);
      s.removed.push_back(std::move(it->second));
      s.loggers.erase(it);
      return;
    }
  }
}

std::vector<std::string> logger_names() {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  std::vector<std::string> names;
  for (const auto& kv : s.loggers) names.push_back(kv.first);
  return names;
}

// ------------------------------------------------------------ sink registry

sink_ptr find_sink(const std::string& name) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  auto it = s.sinks.find(name);
  return it == s.sinks.end() ? nullptr : it->second;
}

sink_ptr register_sink(const std::string& name, sink_ptr k) {
  if (!k) throw error("sink '" + name + "' is null");
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  auto [it, inserted] = s.sinks.emplace(name, std::move(k));
  return it->second;
}

void remove_sink(const std::string& name) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  s.sinks.erase(name);
}

namespace {

// Creates the sink under the registry lock so two callers asking for the
// same name get the same sink.
template <class Make>
sink_ptr get_or_make(const std::string& name, Make&& make) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.reg);
  auto it = s.sinks.find(name);
  if (it != s.sinks.end()) return it->second;
  sink_ptr k = make();
  s.sinks.emplace(name, k);
  return k;
}

// spdlog sinks get the finished line as their payload.
class passthrough_formatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.begin(), msg.payload.end());
    // Colour the whole line but its final newline.
    msg.color_range_start = 0;
    std::size_t end = msg.payload.size();
    if (end > 0 && msg.payload.data()[end - 1] == '\n') --end;
    msg.color_range_end = end;
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<passthrough_formatter>(); }
};

spdlog::level::level_enum to_spdlog(level l) {
  switch (l) {
    case level::trace_l3:
    case level::trace_l2:
    case level::trace_l1: return spdlog::level::trace;
    case level::debug: return spdlog::level::debug;
    case level::info:
    case level::notice: return spdlog::level::info;
    case level::warning: return spdlog::level::warn;
    case level::error: return spdlog::level::err;
    case level::critical: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

void write_to(spdlog::sinks::sink& target, const record& r, std::string_view line) {
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(r.logger_name.data(), r.logger_name.size()),
                               to_spdlog(r.lvl), spdlog::string_view_t(line.data(), line.size()));
  target.log(msg);
}

class rotating_file_sink_t final : public sink {
 public:
  rotating_file_sink_t(const std::string& path, std::size_t max_bytes, std::size_t backups, time_zone tz) : sink(tz) {
    try {
      m_file = std::make_unique<spdlog::sinks::rotating_file_sink_st>(path, max_bytes, backups, false);
    } catch (const std::exception& e) {
      throw error("log file " + path + ": " + e.what());
    }
    m_file->set_formatter(std::make_unique<passthrough_formatter>());
  }
  void write(const record& r, std::string_view line) override { write_to(*m_file, r, line); }
  void flush() override { m_file->flush(); }

 private:
  std::unique_ptr<spdlog::sinks::rotating_file_sink_st> m_file;
};

class console_sink_t final : public sink {
 public:
  console_sink_t(bool colours, bool to_stderr, time_zone tz) : sink(tz) {
    auto mode = colours ? spdlog::color_mode::automatic : spdlog::color_mode::never;
    if (to_stderr)
      m_out = std::make_unique<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
    else
      m_out = std::make_unique<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
    m_out->set_formatter(std::make_unique<passthrough_formatter>());
  }
  void write(const record& r, std::string_view line) override { write_to(*m_out, r, line); }
  void flush() override { m_out->flush(); }

 private:
  std::unique_ptr<spdlog::sinks::sink> m_out;
};

// The folder must exist and be writable, and an existing file writable:
// the file sink must not create folders on its own.
void check_log_path(const std::filesystem::path& p) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = p.parent_path();
  if (dir.empty()) dir = ".";
  if (!fs::is_directory(dir, ec)) throw error("log folder " + dir.string() + " does not exist");
  if (::access(dir.string().c_str(), W_OK | X_OK) != 0) throw error("log folder " + dir.string() + " is not writable");
  if (fs::exists(p, ec)) {
    if (fs::is_directory(p, ec)) throw error("log file " + p.string() + " is a folder");
    if (::access(p.string().c_str(), W_OK) != 0) throw error("log file " + p.string() + " is not writable");
  }
}

}  // namespace

sink_ptr rotating_file_sink(const std::string& path, double size_mib, std::size_t backup_count, time_zone tz) {
  if (path.empty()) throw error("log file path is empty");
  const double bytes = size_mib * 1048576.0;
  if (!(bytes >= 512.0)) throw error("log file size must be at least 512 bytes, got " + fmt::format("{}", bytes));
  if (bytes >= 1.8e19) throw error("log file size too large");
  const auto max_bytes = static_cast<std::size_t>(bytes);
  if (backup_count > 200000) throw error("log file backup count must be at most 200000");
  std::filesystem::path p = std::filesystem::absolute(path).lexically_normal();
  return get_or_make(p.string(), [&]() -> sink_ptr {
    check_log_path(p);
    return std::make_shared<rotating_file_sink_t>(p.string(), max_bytes, backup_count, tz);
  });
}

sink_ptr console_sink(bool colours, const std::string& stream, time_zone tz) {
  if (stream != "stdout" && stream != "stderr") throw error("console stream must be \"stdout\" or \"stderr\"");
  return get_or_make("console_" + stream,
                     [&]() -> sink_ptr { return std::make_shared<console_sink_t>(colours, stream == "stderr", tz); });
}

std::shared_ptr<memory_sink_t> memory_sink(std::size_t max_lines, const std::string& name, time_zone tz) {
  sink_ptr k = get_or_make(name, [&]() -> sink_ptr { return std::make_shared<memory_sink_t>(max_lines, tz); });
  auto typed = std::dynamic_pointer_cast<memory_sink_t>(k);
  if (!typed) throw error("sink '" + name + "' is registered with another type");
  return typed;
}

sink_ptr callback_sink(record_callback cb, const std::string& name, time_zone tz) {
  if (name.empty()) return std::make_shared<callback_sink_t>(std::move(cb), tz);
  return get_or_make(name, [&]() -> sink_ptr { return std::make_shared<callback_sink_t>(std::move(cb), tz); });
}

// ------------------------------------------------------------ memory and callback sinks

memory_sink_t::memory_sink_t(std::size_t max_lines, time_zone tz) : sink(tz), m_max_lines(max_lines) {}

void memory_sink_t::write(const record&, std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::string text(line);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(std::move(text));
  ++m_count;
  if (m_max_lines != 0 && m_count > m_max_lines) {
    m_lines.pop_front();
    --m_count;
  }
}

std::vector<std::string> memory_sink_t::lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_lines.begin(), m_lines.end()};
}

void memory_sink_t::fetch(std::list<std::string>& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  out.splice(out.end(), m_lines);
  m_count = 0;
}

callback_sink_t::callback_sink_t(record_callback cb, time_zone tz) : sink(tz), m_cb(std::move(cb)) {}

void callback_sink_t::write(const record& r, std::string_view line) {
  if (m_cb) m_cb(r, line);
}

}  // namespace ztlog
