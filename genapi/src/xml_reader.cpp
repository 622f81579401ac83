#include "xml_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "genapi/exceptions.h"
#include "text/text.hpp"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define GENAPI_XML_SSE2 1
#endif

namespace genapi::detail {

namespace {
// Character classes by table. The text ends in the NUL of its std::string, which is in no class
// but kTextEnd, so the scans below stop at the end without a bounds check (a NUL inside is refused
// before).
enum : uint8_t {
  kNameChar = 1,
  kColon = 2,
  kSpace = 4,
  kTextEnd = 8  // '<' and '&': where character data ends or needs decoding
};
struct CharClasses {
  uint8_t table[256] = {};
  constexpr CharClasses() {
    for (int c = 0; c < 256; ++c) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
          c == '.' || c >= 0x80)
        table[c] = kNameChar;
      if (c == ':') table[c] = kColon;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') table[c] = kSpace;
      if (c == '<' || c == '&' || c == '\0') table[c] = kTextEnd;
    }
  }
};
constexpr CharClasses kClasses{};
inline uint8_t char_class(char c) { return kClasses.table[static_cast<unsigned char>(c)]; }

#ifdef GENAPI_XML_SSE2
// Sixteen characters a step, each giving one bit of a mask: the same classes as the table.
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i bytes_equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline unsigned mask_of(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
inline unsigned space_mask(__m128i v) {
  return mask_of(_mm_or_si128(_mm_or_si128(bytes_equal(v, ' '), bytes_equal(v, '\n')),
                              _mm_or_si128(bytes_equal(v, '\t'), bytes_equal(v, '\r'))));
}
#endif
}  // namespace

// The number of a name as tag_of gives it, from the words read where the name starts (24
// characters must be readable there): one slot by a hash of the first word and the length, then
// a comparison of the words, inline.
class TagWords {
 public:
  static constexpr size_t kMaxName = 24;
  constexpr TagWords() {
    constexpr std::string_view names[] = {
#define GENAPI_XML_NAME(name) #name,
        GENAPI_XML_NAMES(GENAPI_XML_NAME)
#undef GENAPI_XML_NAME
    };
    static_assert(std::size(names) < 256, "slots hold an entry's index in a byte");
    for (size_t i = 0; i < std::size(names); ++i) {
      Entry& e = entries_[i + 1];
      e.size = static_cast<uint32_t>(names[i].size());
      e.tag = static_cast<Tag>(i + 1);
      for (size_t k = 0; k < names[i].size(); ++k)
        e.w[k / 8] |= uint64_t{static_cast<unsigned char>(names[i][k])} << (8 * (k % 8));
    }
    // A multiplier under which every name has a slot of its own, so that a lookup is one probe.
    for (uint64_t k = 0x9E3779B97F4A7C15ull;; k += 0xC6A4A7935BD1E996ull) {
      for (uint8_t& at : slot_) at = 0;
      bool clash = false;
      for (size_t i = 1; i <= std::size(names) && !clash; ++i) {
        uint8_t& at = slot_[slot_of(k, entries_[i].w[0], entries_[i].size)];
        clash = at != 0;
        at = static_cast<uint8_t>(i);
      }
      if (!clash) {
        mul_ = k;
        break;
      }
    }
  }
  Tag find(const char* s, size_t size) const {
    if (size > kMaxName) return Tag::Other;
    uint64_t w;
    std::memcpy(&w, s, 8);
    if (size < 8) w &= low_bytes(size);
    // Entry 0 is no name: its size (0) matches only the empty name, whose number is Other.
    const Entry& e = entries_[slot_[slot_of(mul_, w, size)]];
    if (e.size != size || e.w[0] != w) return Tag::Other;
    for (size_t j = 1; 8 * j < size; ++j) {
      std::memcpy(&w, s + 8 * j, 8);
      if (size < 8 * j + 8) w &= low_bytes(size - 8 * j);
      if (e.w[j] != w) return Tag::Other;
    }
    return e.tag;
  }

 private:
  static constexpr size_t kSlotBits = 10;  // ten times the names: a multiplier is found in a few tries
  static constexpr size_t slot_of(uint64_t k, uint64_t w0, size_t size) {
    return static_cast<size_t>(((w0 + size) * k) >> (64 - kSlotBits));
  }
  static constexpr uint64_t low_bytes(size_t n) { return (uint64_t{1} << (8 * n)) - 1; }  // n < 8
  struct Entry {
    uint64_t w[3] = {};
    uint32_t size = 0;
    Tag tag = Tag::Other;
  };
  Entry entries_[256] = {};
  uint8_t slot_[size_t{1} << kSlotBits] = {};
  uint64_t mul_ = 0;
};
constexpr TagWords kTagWords{};

class XmlParser {
 public:
  XmlParser(XmlDocument& doc) : doc_(doc), s_(doc.text_->source), c_(doc.text_->source.c_str()), n_(s_.size()), p_(0) {}

  void run() {
    skip_prolog();
    if (p_ >= n_ || c_[p_] != '<') fail("no root element");
    doc_.root_ = doc_.elements_.take(1);
    p_ = parse_element(*doc_.root_, p_, 0);
    doc_.element_count_ = element_count_;
    skip_misc();
    if (p_ < n_) fail("content after the root element");
  }

 private:
  static bool is_space(char c) { return char_class(c) == kSpace; }
  static bool is_name_char(char c) { return char_class(c) & (kNameChar | kColon); }

  [[noreturn]] [[gnu::noinline]] void fail(size_t at, const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < at && i < n_; ++i)
      if (c_[i] == '\n') ++line;
    throw RuntimeException("XML syntax error at line " + std::to_string(line) + ": " + what, __FILE__, __LINE__);
  }
  [[noreturn]] void fail(const std::string& what) const { fail(p_, what); }

  // The first position from q where pred fails, four characters a step. pred is false for the
  // final NUL, and each character is looked at only when the one before passed, so the scan
  // never reads past the text.
  template <class Pred>
  size_t scan_while(size_t q, Pred pred) const {
    for (;; q += 4) {
      if (!pred(c_[q])) return q;
      if (!pred(c_[q + 1])) return q + 1;
      if (!pred(c_[q + 2])) return q + 2;
      if (!pred(c_[q + 3])) return q + 3;
    }
  }
  // The scans below take sixteen characters a step while all sixteen lie before the final NUL,
  // and finish with scan_while.
  // Most names and values are followed by no space: that look stays inline.
  size_t skip_spaces(size_t q) const { return is_space(c_[q]) ? skip_more_spaces(q + 1) : q; }
  [[gnu::noinline]] size_t skip_more_spaces(size_t q) const {
    if (!is_space(c_[q])) return q;  // one space, as between attributes
#ifdef GENAPI_XML_SSE2
    for (++q; q + 16 <= n_; q += 16)
      if (const unsigned m = ~space_mask(load16(c_ + q)) & 0xFFFF) return q + static_cast<size_t>(__builtin_ctz(m));
#endif
    return scan_while(q, is_space);
  }
  // Names are short: a character a step beats sixteen, whose classes take many instructions.
  size_t skip_name_chars(size_t q) const {
    return scan_while(q, [](char c) { return char_class(c) == kNameChar; });
  }
  // Where character data ends: '<', '&' or the end.
  size_t find_text_end(size_t q) const {
#ifdef GENAPI_XML_SSE2
    for (; q + 16 <= n_; q += 16) {
      const __m128i v = load16(c_ + q);
      if (const unsigned m = mask_of(_mm_or_si128(bytes_equal(v, '<'), bytes_equal(v, '&'))))
        return q + static_cast<size_t>(__builtin_ctz(m));
    }
#endif
    return scan_while(q, [](char c) { return !(char_class(c) & kTextEnd); });
  }
  // Where an attribute value needs a look: its quote, '<', '&' or the end.
  size_t find_value_stop(size_t q, char quote) const {
#ifdef GENAPI_XML_SSE2
    for (; q + 16 <= n_; q += 16) {
      const __m128i v = load16(c_ + q);
      const __m128i stop = _mm_or_si128(bytes_equal(v, quote), _mm_or_si128(bytes_equal(v, '<'), bytes_equal(v, '&')));
      if (const unsigned m = mask_of(stop)) return q + static_cast<size_t>(__builtin_ctz(m));
    }
#endif
    for (char c; (c = c_[q]) != quote && c != '<' && c != '&' && c != '\0';) ++q;
    return q;
  }

  void skip_space() { p_ = skip_spaces(p_); }
  bool starts(const char* lit) const { return s_.compare(p_, std::strlen(lit), lit) == 0; }
  void skip_past(const char* lit, const char* what) {
    size_t e = s_.find(lit, p_);
    if (e == std::string_view::npos) fail(std::string("unterminated ") + what);
    p_ = e + std::strlen(lit);
  }

  void skip_misc() {
    for (;;) {
      skip_space();
      if (starts("<!--"))
        skip_past("-->", "comment");
      else if (starts("<?"))
        skip_past("?>", "processing instruction");
      else
        return;
    }
  }

  void skip_prolog() {
    if (starts("\xEF\xBB\xBF")) p_ += 3;
    for (;;) {
      skip_misc();
      if (starts("<!DOCTYPE")) {
        int depth = 0;
        for (; p_ < n_; ++p_) {
          if (c_[p_] == '[')
            ++depth;
          else if (c_[p_] == ']')
            --depth;
          else if (c_[p_] == '>' && depth <= 0)
            break;
        }
        if (p_ >= n_) fail("unterminated DOCTYPE");
        ++p_;
      } else {
        return;
      }
    }
  }

  // A name without its namespace prefix; p moves past it.
  [[gnu::always_inline]] std::string_view parse_name(size_t& p) const {
    const size_t b = p;
    size_t local = p;
    for (;;) {
      p = skip_name_chars(p);
      if (char_class(c_[p]) != kColon) break;
      local = ++p;
    }
    if (b == p) fail(p, "name expected");
    return std::string_view(c_ + local, p - local);  // within the text: no bounds check
  }
  Tag tag_at(std::string_view name) const {
    if constexpr (std::endian::native == std::endian::little)
      if (static_cast<size_t>(name.data() - c_) + TagWords::kMaxName <= n_)
        return kTagWords.find(name.data(), name.size());
    return tag_of(name);
  }

  // Replaces the entities of a text holding at least one '&' (errors are told at position at).
  std::string_view decode(std::string_view raw, size_t at) {
    // Every entity is longer than what it stands for, so the text fits in raw.size() characters.
    char* const begin = doc_.text_->chars.take(raw.size());
    char* out = begin;
    const char* const r = raw.data();
    const size_t n = raw.size();
    size_t i = 0;
    for (;;) {
      // Copied a run at a time up to the next entity.
      const void* amp = std::memchr(r + i, '&', n - i);
      const size_t a = amp ? static_cast<size_t>(static_cast<const char*>(amp) - r) : n;
      std::memcpy(out, r + i, a - i);
      out += a - i;
      if (a == n) break;
      const void* semi_at = std::memchr(r + a, ';', n - a);
      if (!semi_at) fail(at, "unterminated entity");
      const size_t semi = static_cast<size_t>(static_cast<const char*>(semi_at) - r);
      const std::string_view ent(r + a + 1, semi - a - 1);
      if (ent == "lt")
        *out++ = '<';
      else if (ent == "gt")
        *out++ = '>';
      else if (ent == "amp")
        *out++ = '&';
      else if (ent == "quot")
        *out++ = '"';
      else if (ent == "apos")
        *out++ = '\'';
      else if (ent.size() > 1 && ent[0] == '#') {
        unsigned long cp = 0;
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) fail(at, "bad character reference");
        for (char c : digits) {
          const int d = txt::hex_digit_value(c);
          if (d < 0 || (!hex && d > 9)) fail(at, "bad character reference");
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail(at, "bad character reference");
        out += txt::encode_utf8(static_cast<char32_t>(cp), out);
      } else {
        fail(at, "unknown entity &" + std::string(ent) + ";");
      }
      i = semi + 1;
    }
    const size_t written = static_cast<size_t>(out - begin);
    doc_.text_->chars.give_back(n - written);
    return std::string_view(begin, written);
  }

  // A text of several pieces (CDATA, entities around comments or children): joined in a string
  // the document keeps.
  [[gnu::noinline]] std::string* join(std::string* joined, std::string_view first, std::string_view piece) {
    if (!joined) {
      doc_.text_->decoded.push_back(std::make_unique<std::string>(first));
      joined = doc_.text_->decoded.back().get();
    }
    joined->append(piece);
    return joined;
  }

  // Comments, CDATA and processing instructions inside an element; answers the position after.
  [[gnu::noinline]] size_t rare_content(size_t p, std::string_view& first, int& pieces, std::string*& joined) {
    p_ = p;
    if (starts("<!--")) {
      skip_past("-->", "comment");
    } else if (starts("<![CDATA[")) {
      const size_t b = p_ + 9;
      const size_t e = s_.find("]]>", b);
      if (e == std::string_view::npos) fail("unterminated CDATA");
      if (e > b && ++pieces == 1)
        first = s_.substr(b, e - b);
      else if (e > b)
        joined = join(joined, first, s_.substr(b, e - b));
      p_ = e + 3;
    } else if (starts("<?")) {
      skip_past("?>", "processing instruction");
    } else {
      fail("unexpected declaration");
    }
    return p_;
  }
  // Whether an end tag's name at p is the start tag's raw name (and ends there).
  bool same_name_at(size_t p, std::string_view raw_name) const {
    const size_t size = raw_name.size();
#ifdef GENAPI_XML_SSE2
    // Both lie before p + 16: a name of up to sixteen characters is one comparison.
    if (size <= 16 && p + 16 <= n_) {
      const unsigned differ = ~mask_of(_mm_cmpeq_epi8(load16(c_ + p), load16(raw_name.data())));
      return (differ & ((1u << size) - 1)) == 0 && !is_name_char(c_[p + size]);
    }
#endif
    return size <= n_ - p && same_chars(c_ + p, raw_name.data(), size) && !is_name_char(c_[p + size]);
  }
  // The spaces from q on, the first sixteen inline.
  size_t skip_run_of_spaces(size_t q) const {
#ifdef GENAPI_XML_SSE2
    if (q + 16 <= n_) {
      if (const unsigned m = ~space_mask(load16(c_ + q)) & 0xFFFF) return q + static_cast<size_t>(__builtin_ctz(m));
      return skip_more_spaces(q + 16);
    }
#endif
    return skip_more_spaces(q);
  }

  // The element whose '<' is at p; answers the position after it. The position is kept in a local
  // (the element's stores could otherwise alias a member and force reloads).
  size_t parse_element(XmlElement& el, size_t p, int depth) {
    const char* const c = c_;
    const size_t n = n_;
    if (depth > 256) fail(p, "elements nested too deeply");
    ++element_count_;
    el.offset = p;
    ++p;  // '<'
    const size_t name_begin = p;
    const std::string_view name = parse_name(p);
    const std::string_view raw_name(c + name_begin, p - name_begin);
    el.name = name;
    el.tag = tag_at(name);
    // Attributes go straight to the document's arena, contiguous (moved along if a block fills).
    XmlAttribute* attributes = nullptr;
    uint32_t count = 0;
    for (;;) {
      p = skip_spaces(p);
      const char ch = c[p];
      if (ch == '>') {
        ++p;
        break;
      }
      if (ch == '/') {
        if (c[p + 1] != '>') fail(p, "'>' expected");  // the final NUL when '/' ends the text
        el.attributes = attributes;
        el.attribute_count = count;
        return p + 2;
      }
      if (p >= n) fail(p, "unterminated start tag <" + std::string(name) + ">");
      const std::string_view key = parse_name(p);
      p = skip_spaces(p);
      if (c[p] != '=') fail(p, "'=' expected after attribute " + std::string(key));
      p = skip_spaces(p + 1);
      const char quote = c[p];
      if (quote != '"' && quote != '\'') fail(p, "quoted attribute value expected");
      ++p;
      // One pass finds the end and what needs a look ('<', entities).
      size_t e = find_value_stop(p, quote);
      bool entities = false;
      while (c[e] != quote) {
        if (c[e] != '&') fail(p, c[e] == '<' ? "'<' in attribute value" : "unterminated attribute value");
        entities = true;
        e = find_value_stop(e + 1, quote);
      }
      const std::string_view raw(c + p, e - p);
      p = e + 1;
      for (uint32_t i = 0; i < count; ++i)
        if (same_text(attributes[i].name, key)) fail(p, "duplicate attribute " + std::string(key));
      XmlAttribute* a = doc_.attributes_.append(attributes, count);
      a->name = key;
      a->value = entities ? decode(raw, p) : raw;
      ++count;
    }
    el.attributes = attributes;
    el.attribute_count = count;
    // Most elements are <Name>text</Name>, the text without entities and starting with no space:
    // read at once, a view of the source. Anything else is read by the loop below from here.
    if (!is_space(c[p])) {
      const size_t e = find_text_end(p);
      if (c[e] == '<' && c[e + 1] == '/' && same_name_at(e + 2, raw_name)) {
        const size_t q = skip_spaces(e + 2 + raw_name.size());
        if (c[q] == '>') {
          size_t end = e;
          while (end > p && is_space(c[end - 1])) --end;
          el.text = std::string_view(c + p, end - p);
          return q + 1;
        }
      }
    }
    // Content: one text piece stays a view of the source; several are joined, and the whole is
    // trimmed.
    XmlElement* last_child = nullptr;
    std::string_view first;
    int pieces = 0;
    bool plain = false;  // first is a view of the source that starts with no space
    std::string* joined = nullptr;
    for (;;) {
      if (c[p] == '<') {
        const char next = c[p + 1];  // the final NUL at the end
        if (next != '/' && next != '!' && next != '?') {
          XmlElement* child = doc_.elements_.take(1);
          if (last_child)
            last_child->next_sibling = child;
          else
            el.first_child = child;
          last_child = child;
          p = parse_element(*child, p, depth + 1);
          continue;
        }
        if (next == '/') {
          p += 2;
          if (same_name_at(p, raw_name)) {
            p += raw_name.size();
          } else {
            const size_t b = p;
            while (is_name_char(c[p])) ++p;
            fail(p,
                 "end tag </" + std::string(s_.substr(b, p - b)) + "> does not match <" + std::string(raw_name) + ">");
          }
          p = skip_spaces(p);
          if (c[p] != '>') fail(p, "'>' expected");
          ++p;
          break;
        }
        p = rare_content(p, first, pieces, joined);
        continue;
      }
      if (p >= n) fail(p, "missing end tag </" + std::string(name) + ">");  // the final NUL
      // Indentation between tags is the common case: skipped without copying or decoding.
      const size_t q = is_space(c[p]) ? skip_run_of_spaces(p + 1) : p;
      if (c[q] == '<' && pieces == 0) {
        p = q;
        continue;
      }
      size_t e = find_text_end(q);
      const bool entities = c[e] == '&';
      if (entities) {
        e = s_.find('<', e);
        if (e == std::string_view::npos) e = n;
      }
      // The first piece starts at its first non-space (the whole is trimmed in the end).
      const size_t b = pieces == 0 ? q : p;
      const std::string_view raw(c + b, e - b);
      p = e;
      if (raw.empty()) continue;
      const std::string_view piece = entities ? decode(raw, p) : raw;
      if (pieces == 0) {
        first = piece;
        pieces = 1;
        plain = !entities;
      } else if (!piece.empty()) {
        ++pieces;
        joined = join(joined, first, piece);
      }
    }
    std::string_view text = joined ? std::string_view(*joined) : first;
    if (joined || !plain)
      while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    el.text = text;
    return p;
  }

  XmlDocument& doc_;
  std::string_view s_;
  const char* c_;  // s_ with its terminating NUL
  size_t n_;       // s_.size()
  size_t p_;       // where the prolog and the rare parts of content are read
  size_t element_count_ = 0;
};

int XmlDocument::line(const XmlElement& el) const {
  const std::string& s = text_->source;
  auto end = s.begin() + static_cast<std::ptrdiff_t>(std::min(el.offset, s.size()));
  return 1 + static_cast<int>(std::count(s.begin(), end, '\n'));
}

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string text) {
  auto doc = std::unique_ptr<XmlDocument>(new XmlDocument());
  doc->text_ = std::make_unique<XmlText>();
  std::string& source = doc->text_->source;
  source = std::move(text);
  // Descriptions read from ports often end in NUL bytes.
  while (!source.empty() && source.back() == '\0') source.pop_back();
  const auto starts = [&](std::string_view head) { return source.compare(0, head.size(), head) == 0; };
  if (starts("PK\x03\x04"))
    throw RuntimeException("XML syntax error: the text is a zip archive, not XML (load it as a .zip)", __FILE__,
                           __LINE__);
  if (const size_t nul = source.find('\0'); nul != std::string::npos) {
    // Say what the text is when it is plainly not UTF-8 XML, where a NUL byte would name a symptom.
    if (starts("\xFF\xFE") || starts("\xFE\xFF") || (source.size() >= 2 && (source[0] == '\0') != (source[1] == '\0')))
      throw RuntimeException("XML syntax error: the text is UTF-16; a description is read as UTF-8", __FILE__,
                             __LINE__);
    const auto line = 1 + std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
    throw RuntimeException("XML syntax error: NUL byte inside the text at line " + std::to_string(line), __FILE__,
                           __LINE__);
  }
  XmlParser(*doc).run();
  return doc;
}

}  // namespace genapi::detail
