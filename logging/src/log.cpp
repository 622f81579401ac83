#include "ztlog/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ztlog {

namespace {

constexpr std::string_view level_names[] = {"TRACE_L3", "TRACE_L2", "TRACE_L1", "DEBUG",   "INFO",
                                            "NOTICE",   "WARNING",  "ERROR",    "CRITICAL"};
constexpr std::string_view level_codes[] = {"T3", "T2", "T1", "D", "I", "N", "W", "E", "C"};

std::uint64_t os_thread_id() {
    thread_local const std::uint64_t id = static_cast<std::uint64_t>(::syscall(SYS_gettid));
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
        time_zone tz = m_opts.tz.value_or(sink_tz);
        std::string_view time = format_time(r.timestamp_ns, tz);
        char short_loc[256];
        auto sl = fmt::format_to_n(short_loc, sizeof short_loc, "{}:{}", base_name(r.location.file), r.location.line);
        std::string_view short_location(short_loc, std::min(sl.size, sizeof short_loc));
        char full_loc[1024];
        auto fl = fmt::format_to_n(full_loc, sizeof full_loc, "{}:{}", r.location.file, r.location.line);
        std::string_view full_location(full_loc, std::min(fl.size, sizeof full_loc));

        auto one_line = [&](std::string_view message) {
            fmt::vformat_to(std::back_inserter(out), m_fmt,
                            fmt::make_format_args(time, r.thread_id, short_location, full_location,
                                                  base_name(r.location.file), r.location.line,
                                                  std::string_view(r.location.function), level_name(r.lvl),
                                                  level_short_code(r.lvl), r.logger_name, message, m_pid));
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
    void compile_pattern() {
        static constexpr std::string_view fields[] = {
            "time",     "thread_id",       "short_source_location", "source_location",
            "file_name", "line_number",    "caller_function",       "log_level",
            "log_level_short_code", "logger", "message",            "process_id"};
        const std::string& p = m_opts.pattern;
        std::string f;
        for (std::size_t i = 0; i < p.size(); ++i) {
            char c = p[i];
            if (c == '%' && i + 1 < p.size() && p[i + 1] == '(') {
                auto close = p.find(')', i + 2);
                if (close == std::string::npos) throw error("log pattern \"" + p + "\": missing ')'");
                std::string_view inner(p.data() + i + 2, close - i - 2);
                std::string_view name = inner, spec;
                if (auto colon = inner.find(':'); colon != std::string_view::npos) {
                    name = inner.substr(0, colon);
                    spec = inner.substr(colon);
                }
                auto it = std::find(std::begin(fields), std::end(fields), name);
                if (it == std::end(fields))
                    throw error("log pattern \"" + p + "\": unknown field '" + std::string(name) + "'");
                f += '{';
                f += std::to_string(it - std::begin(fields));
                f += spec;
                f += '}';
                i = close;
            } else if (c == '{' || c == '}') {
                f += c;
                f += c;
            } else {
                f += c;
            }
        }
        m_fmt = std::move(f);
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
    std::string m_fmt;
    std::vector<time_part> m_time_parts;
    time_cache m_time_cache[2];
    std::string m_time_text;
    long m_pid = static_cast<long>(::getpid());
};

}  // namespace detail

// ------------------------------------------------------------ registry and backend

struct registry_access {
    static std::unique_ptr<logger> make(const std::string& name, std::vector<sink_ptr> sinks,
                                        const pattern_options& o) {
        return std::unique_ptr<logger>(new logger(name, std::move(sinks), o));
    }
    static void format(logger& l, const record& r, time_zone tz, std::string& out) {
        l.m_formatter->format(r, tz, out);
    }
    static void mark_removed(logger& l) { l.m_removed.store(true, std::memory_order_relaxed); }
};


namespace {

struct queued {
    std::uint64_t timestamp_ns;
    std::uint64_t thread_id;
    source_loc loc;
    level lvl;
    logger* lg;
    std::string message;
};

// Writers block once this much text waits for a running backend.
constexpr std::size_t max_queued_bytes = std::size_t{64} << 20;

struct state {
    // Queue between the callers and the backend thread.
    std::mutex qm;
    std::condition_variable work_cv;  // backend waits for records or stop
    std::condition_variable done_cv;  // flush() and blocked writers wait for progress
    std::vector<queued> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t enqueued = 0;  // records queued so far
    std::uint64_t written = 0;   // records handed to the sinks so far
    bool stop_requested = false;
    bool backend_waiting = false;
    bool running = false;  // guarded by qm
    std::thread::id backend_id;  // guarded by qm

    std::mutex lifecycle;  // start and stop
    std::thread backend;

    std::mutex reg;
    std::map<std::string, std::unique_ptr<logger>> loggers;
    // Removed loggers are kept: queued records and late callers still use them.
    std::vector<std::unique_ptr<logger>> removed;
    std::map<std::string, sink_ptr> sinks;
};

state& st() {
    // Never destroyed, so a thread logging during process exit finds it intact.
    static state* s = new state;
    return *s;
}

// Drains the queue at process exit, so a program that never stops the
// backend still gets its last records written.
struct exit_guard {
    ~exit_guard() { stop_backend(); }
};

void report_sink_failure(const sink* s, const char* what) {
    // One message per failing sink, so a broken disk does not flood stderr.
    static std::mutex m;
    static std::vector<const sink*> reported;
    std::lock_guard<std::mutex> lock(m);
    if (std::find(reported.begin(), reported.end(), s) != reported.end()) return;
    reported.push_back(s);
    std::fprintf(stderr, "ztlog: a sink failed: %s\n", what);
}

void write_batch(std::vector<queued>& batch, std::vector<sink*>& touched) {
    std::string lines[2];  // per time zone
    for (auto& q : batch) {
        record r;
        r.timestamp_ns = q.timestamp_ns;
        r.thread_id = q.thread_id;
        r.location = q.loc;
        r.lvl = q.lvl;
        r.logger_name = q.lg->name();
        r.message = q.message;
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
    }
}

}  // namespace


namespace {

void backend_main() {
    state& s = st();
    std::vector<queued> batch;
    std::vector<sink*> touched;
    std::unique_lock<std::mutex> lock(s.qm);
    s.backend_id = std::this_thread::get_id();
    while (true) {
        if (s.queue.empty()) {
            if (s.stop_requested) break;
            s.backend_waiting = true;
            s.work_cv.wait(lock, [&] { return !s.queue.empty() || s.stop_requested; });
            s.backend_waiting = false;
            continue;
        }
        batch.swap(s.queue);
        s.queued_bytes = 0;
        lock.unlock();
        touched.clear();
        write_batch(batch, touched);
        for (sink* k : touched) {
            try {
                k->flush();
            } catch (const std::exception& e) {
                report_sink_failure(k, e.what());
            }
        }
        const std::uint64_t n = batch.size();
        batch.clear();
        lock.lock();
        s.written += n;
        s.done_cv.notify_all();
    }
}

}  // namespace

// ------------------------------------------------------------ logger

logger::logger(std::string name, std::vector<sink_ptr> sinks, const pattern_options& options)
    : m_name(std::move(name)), m_sinks(std::move(sinks)),
      m_formatter(std::make_unique<detail::line_formatter>(options)) {
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), nullptr), m_sinks.end());
}

logger::~logger() = default;

void logger::enqueue(level l, const source_loc& loc, std::string&& message) {
    if (m_removed.load(std::memory_order_relaxed)) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    queued q{static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
             os_thread_id(), loc, l, this, std::move(message)};
    state& s = st();
    const std::size_t bytes = q.message.size() + sizeof(queued);
    std::unique_lock<std::mutex> lock(s.qm);
    // Back-pressure only while a backend drains the queue; otherwise keep
    // everything for the next start.
    while (s.running && !s.stop_requested && s.queued_bytes > max_queued_bytes && !s.backend_waiting &&
           s.backend_id != std::this_thread::get_id())
        s.done_cv.wait(lock);
    s.queue.push_back(std::move(q));
    s.queued_bytes += bytes;
    ++s.enqueued;
    const bool wake = s.backend_waiting;
    lock.unlock();
    if (wake) s.work_cv.notify_one();
}

void logger::flush() { ztlog::flush(); }

// ------------------------------------------------------------ backend control

void start_backend(const backend_options& options) {
    state& s = st();
    static exit_guard guard;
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

void stop_backend() {
    state& s = st();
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

bool backend_running() noexcept {
    state& s = st();
    std::lock_guard<std::mutex> lock(s.qm);
    return s.running;
}

void flush() {
    state& s = st();
    std::unique_lock<std::mutex> lock(s.qm);
    if (!s.running) return;
    if (std::this_thread::get_id() == s.backend_id) return;  // a sink flushing from the backend
    const std::uint64_t target = s.enqueued;
    s.done_cv.wait(lock, [&] { return s.written >= target || !s.running; });
}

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
    rotating_file_sink_t(const std::string& path, std::size_t max_bytes, std::size_t backups, time_zone tz)
        : sink(tz) {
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
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw error("log folder " + dir.string() + " is not writable");
    if (fs::exists(p, ec)) {
        if (fs::is_directory(p, ec)) throw error("log file " + p.string() + " is a folder");
        if (::access(p.c_str(), W_OK) != 0) throw error("log file " + p.string() + " is not writable");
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
    return get_or_make("console_" + stream, [&]() -> sink_ptr {
        return std::make_shared<console_sink_t>(colours, stream == "stderr", tz);
    });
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
