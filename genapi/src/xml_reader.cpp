#include "xml_reader.h"

#include <algorithm>
#include <cstring>

#include "genapi/exceptions.h"
#include "text/text.hpp"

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
}  // namespace

class XmlParser {
 public:
  XmlParser(XmlDocument& doc) : doc_(doc), s_(doc.text_->source), c_(doc.text_->source.c_str()), p_(0) {}

  void run() {
    skip_prolog();
    if (p_ >= s_.size() || s_[p_] != '<') fail("no root element");
    doc_.root_ = doc_.elements_.take(1);
    parse_element(*doc_.root_, 0);
    skip_misc();
    if (p_ < s_.size()) fail("content after the root element");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    int line = 1;
    for (size_t i = 0; i < p_ && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line;
    throw RuntimeException("XML syntax error at line " + std::to_string(line) + ": " + what, __FILE__, __LINE__);
  }

  static bool is_space(char c) { return char_class(c) == kSpace; }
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
  static bool is_name_char(char c) { return char_class(c) & (kNameChar | kColon); }
  void skip_space() { p_ = scan_while(p_, is_space); }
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
        for (; p_ < s_.size(); ++p_) {
          if (s_[p_] == '[')
            ++depth;
          else if (s_[p_] == ']')
            --depth;
          else if (s_[p_] == '>' && depth <= 0)
            break;
        }
        if (p_ >= s_.size()) fail("unterminated DOCTYPE");
        ++p_;
      } else {
        return;
      }
    }
  }

  // A name without its namespace prefix.
  std::string_view parse_name() {
    size_t b = p_, local = p_;
    for (;;) {
      p_ = scan_while(p_, [](char c) { return char_class(c) == kNameChar; });
      if (c_[p_] != ':') break;
      local = ++p_;
    }
    if (b == p_) fail("name expected");
    return std::string_view(c_ + local, p_ - local);  // within the text: no bounds check
  }

  // Replaces entities; answers a view of the source when there is nothing to replace.
  std::string_view decode(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return raw;
    // Every entity is longer than what it stands for, so the text fits in raw.size() characters.
    char* const begin = doc_.text_->chars.take(raw.size());
    char* out = begin;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        *out++ = raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos) fail("unterminated entity");
      std::string_view ent = raw.substr(i + 1, semi - i - 1);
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
        if (digits.empty() || digits.size() > 8) fail("bad character reference");
        for (char c : digits) {
          const int d = txt::hex_digit_value(c);
          if (d < 0 || (!hex && d > 9)) fail("bad character reference");
          cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        }
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("bad character reference");
        out += txt::encode_utf8(static_cast<char32_t>(cp), out);
      } else {
        fail("unknown entity &" + std::string(ent) + ";");
      }
      i = semi;
    }
    const size_t written = static_cast<size_t>(out - begin);
    doc_.text_->chars.give_back(raw.size() - written);
    return std::string_view(begin, written);
  }

  static std::string_view trim(std::string_view v) {
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    return v;
  }

  void parse_element(XmlElement& el, int depth) {
    if (depth > 256) fail("elements nested too deeply");
    ++doc_.element_count_;
    el.offset = p_;
    ++p_;  // '<'
    size_t name_begin = p_;
    el.name = parse_name();
    el.tag = tag_of(el.name);
    std::string_view raw_name(c_ + name_begin, p_ - name_begin);
    // Attributes gather in the scratch list (above any of an enclosing element still there) and
    // move to the document's arena, contiguous, when the start tag ends.
    size_t first_attribute = scratch_.size();
    for (;;) {
      skip_space();
      if (p_ >= s_.size()) fail("unterminated start tag <" + std::string(el.name) + ">");
      if (s_[p_] == '/') {
        if (p_ + 1 >= s_.size() || s_[p_ + 1] != '>') fail("'>' expected");
        p_ += 2;
        keep_attributes(el, first_attribute);
        return;
      }
      if (s_[p_] == '>') {
        ++p_;
        break;
      }
      std::string_view key = parse_name();
      skip_space();
      if (p_ >= s_.size() || s_[p_] != '=') fail("'=' expected after attribute " + std::string(key));
      ++p_;
      skip_space();
      if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) fail("quoted attribute value expected");
      char q = s_[p_++];
      // Values are short: one pass finds the end and what needs a look ('<', entities).
      size_t e = p_;
      bool entities = false;
      for (char c; (c = c_[e]) != q; ++e) {
        if (c == '\0') fail("unterminated attribute value");  // the final NUL
        if (c == '<') fail("'<' in attribute value");
        entities |= c == '&';
      }
      std::string_view raw(c_ + p_, e - p_);
      p_ = e + 1;
      for (size_t i = first_attribute; i < scratch_.size(); ++i)
        if (scratch_[i].name == key) fail("duplicate attribute " + std::string(key));
      scratch_.push_back({key, entities ? decode(raw) : raw});
    }
    keep_attributes(el, first_attribute);
    // Content: one text piece stays a view of the source; several (CDATA, entities around
    // comments or children) are joined, and the whole is trimmed.
    XmlElement* last_child = nullptr;
    std::string_view first;
    int pieces = 0;
    std::string* joined = nullptr;
    auto add_text = [&](std::string_view piece) {
      if (piece.empty()) return;
      if (++pieces == 1) {
        first = piece;
        return;
      }
      if (!joined) {
        doc_.text_->decoded.push_back(std::make_unique<std::string>(first));
        joined = doc_.text_->decoded.back().get();
      }
      joined->append(piece);
    };
    const size_t n = s_.size();
    for (;;) {
      if (p_ >= n) fail("missing end tag </" + std::string(el.name) + ">");
      if (s_[p_] != '<') {
        // Indentation between tags is the common case: skipped without copying or decoding.
        const size_t q = scan_while(p_, is_space);
        if (q < n && s_[q] == '<' && pieces == 0) {
          p_ = q;
          continue;
        }
        // Most texts are short and hold no entity: one pass finds their end.
        size_t e = scan_while(q, [](char c) { return !(char_class(c) & kTextEnd); });
        const bool entities = c_[e] == '&';
        if (entities) {
          e = s_.find('<', e);
          if (e == std::string_view::npos) e = n;
        }
        // The first piece starts at its first non-space (the whole is trimmed in the end).
        const size_t b = pieces == 0 ? q : p_;
        std::string_view raw(c_ + b, e - b);
        p_ = e;
        if (raw.empty()) continue;
        const std::string_view piece = entities ? decode(raw) : raw;
        if (pieces == 0) {  // the common case, kept inline
          first = piece;
          pieces = 1;
        } else {
          add_text(piece);
        }
        continue;
      }
      const char next = p_ + 1 < n ? s_[p_ + 1] : '\0';
      if (next != '/' && next != '!' && next != '?') {
        XmlElement* child = doc_.elements_.take(1);
        if (last_child)
          last_child->next_sibling = child;
        else
          el.first_child = child;
        last_child = child;
        parse_element(*child, depth + 1);
        continue;
      }
      if (next == '/') {
        p_ += 2;
        if (raw_name.size() <= n - p_ && same_chars(c_ + p_, raw_name.data(), raw_name.size()) &&
            !is_name_char(c_[p_ + raw_name.size()])) {
          p_ += raw_name.size();
        } else {
          size_t b = p_;
          while (is_name_char(c_[p_])) ++p_;
          fail("end tag </" + std::string(s_.substr(b, p_ - b)) + "> does not match <" + std::string(raw_name) + ">");
        }
        skip_space();
        if (p_ >= s_.size() || s_[p_] != '>') fail("'>' expected");
        ++p_;
        break;
      }
      if (starts("<!--")) {
        skip_past("-->", "comment");
        continue;
      }
      if (starts("<![CDATA[")) {
        size_t b = p_ + 9;
        size_t e = s_.find("]]>", b);
        if (e == std::string_view::npos) fail("unterminated CDATA");
        add_text(s_.substr(b, e - b));
        p_ = e + 3;
        continue;
      }
      if (starts("<?")) {
        skip_past("?>", "processing instruction");
        continue;
      }
      fail("unexpected declaration");
    }
    el.text = trim(joined ? std::string_view(*joined) : first);
  }

  void keep_attributes(XmlElement& el, size_t first) {
    size_t n = scratch_.size() - first;
    if (n) {
      XmlAttribute* a = doc_.attributes_.take(n);
      std::copy(scratch_.begin() + static_cast<std::ptrdiff_t>(first), scratch_.end(), a);
      el.attributes = a;
      el.attribute_count = static_cast<uint32_t>(n);
    }
    scratch_.resize(first);
  }

  XmlDocument& doc_;
  std::vector<XmlAttribute> scratch_;
  std::string_view s_;
  const char* c_;  // s_ with its terminating NUL
  size_t p_;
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
  if (source.find('\0') != std::string::npos)
    throw RuntimeException("XML syntax error: NUL byte inside the text", __FILE__, __LINE__);
  XmlParser(*doc).run();
  return doc;
}

}  // namespace genapi::detail
