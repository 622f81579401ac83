#include "xml_reader.h"

#include <cstring>

#include "genapi/exceptions.h"

namespace genapi::detail {

class XmlParser {
public:
    XmlParser(XmlDocument& doc) : doc_(doc), s_(doc.text_), p_(0) {}

    void run() {
        skip_prolog();
        if (p_ >= s_.size() || s_[p_] != '<') fail("no root element");
        parse_element(doc_.root_, 0);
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

    int line_at(size_t pos) {
        // Lines are counted incrementally: elements come in document order.
        for (; line_pos_ < pos; ++line_pos_)
            if (s_[line_pos_] == '\n') ++line_;
        return line_;
    }

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool is_name_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
    }
    void skip_space() {
        while (p_ < s_.size() && is_space(s_[p_])) ++p_;
    }
    bool starts(const char* lit) const { return s_.compare(p_, std::strlen(lit), lit) == 0; }
    void skip_past(const char* lit, const char* what) {
        size_t e = s_.find(lit, p_);
        if (e == std::string_view::npos) fail(std::string("unterminated ") + what);
        p_ = e + std::strlen(lit);
    }

    void skip_misc() {
        for (;;) {
            skip_space();
            if (starts("<!--")) skip_past("-->", "comment");
            else if (starts("<?")) skip_past("?>", "processing instruction");
            else return;
        }
    }

    void skip_prolog() {
        if (starts("\xEF\xBB\xBF")) p_ += 3;
        for (;;) {
            skip_misc();
            if (starts("<!DOCTYPE")) {
                int depth = 0;
                for (; p_ < s_.size(); ++p_) {
                    if (s_[p_] == '[') ++depth;
                    else if (s_[p_] == ']') --depth;
                    else if (s_[p_] == '>' && depth <= 0) break;
                }
                if (p_ >= s_.size()) fail("unterminated DOCTYPE");
                ++p_;
            } else {
                return;
            }
        }
    }

    std::string_view parse_name() {
        size_t b = p_;
        while (p_ < s_.size() && is_name_char(s_[p_])) ++p_;
        if (b == p_) fail("name expected");
        std::string_view n = s_.substr(b, p_ - b);
        size_t colon = n.rfind(':');
        if (colon != std::string_view::npos) n = n.substr(colon + 1);
        return n;
    }

    // Replaces entities; answers a view of the source when there is nothing to replace.
    std::string_view decode(std::string_view raw) {
        if (raw.find('&') == std::string_view::npos) return raw;
        auto out = std::make_unique<std::string>();
        out->reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out->push_back(raw[i]);
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos) fail("unterminated entity");
            std::string_view ent = raw.substr(i + 1, semi - i - 1);
            if (ent == "lt") out->push_back('<');
            else if (ent == "gt") out->push_back('>');
            else if (ent == "amp") out->push_back('&');
            else if (ent == "quot") out->push_back('"');
            else if (ent == "apos") out->push_back('\'');
            else if (ent.size() > 1 && ent[0] == '#') {
                unsigned long cp = 0;
                bool hex = ent[1] == 'x' || ent[1] == 'X';
                std::string_view digits = ent.substr(hex ? 2 : 1);
                if (digits.empty() || digits.size() > 8) fail("bad character reference");
                for (char c : digits) {
                    int d;
                    if (c >= '0' && c <= '9') d = c - '0';
                    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                    else fail("bad character reference");
                    cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                }
                if (cp == 0 || cp > 0x10FFFF) fail("bad character reference");
                append_utf8(*out, cp);
            } else {
                fail("unknown entity &" + std::string(ent) + ";");
            }
            i = semi;
        }
        doc_.decoded_.push_back(std::move(out));
        return *doc_.decoded_.back();
    }

    static void append_utf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    static std::string_view trim(std::string_view v) {
        while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
        while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
        return v;
    }

    void parse_element(XmlElement& el, int depth) {
        if (depth > 256) fail("elements nested too deeply");
        el.line = line_at(p_);
        ++p_;  // '<'
        size_t name_begin = p_;
        el.name = parse_name();
        std::string_view raw_name = s_.substr(name_begin, p_ - name_begin);
        for (;;) {
            skip_space();
            if (p_ >= s_.size()) fail("unterminated start tag <" + std::string(el.name) + ">");
            if (s_[p_] == '/') {
                if (p_ + 1 >= s_.size() || s_[p_ + 1] != '>') fail("'>' expected");
                p_ += 2;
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
            size_t e = s_.find(q, p_);
            if (e == std::string_view::npos) fail("unterminated attribute value");
            std::string_view raw = s_.substr(p_, e - p_);
            if (raw.find('<') != std::string_view::npos) fail("'<' in attribute value");
            p_ = e + 1;
            for (const auto& a : el.attributes)
                if (a.first == key) fail("duplicate attribute " + std::string(key));
            el.attributes.emplace_back(key, decode(raw));
        }
        // Content: one text piece stays a view of the source; several (CDATA, entities around
        // comments or children) are joined, and the whole is trimmed.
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
                doc_.decoded_.push_back(std::make_unique<std::string>(first));
                joined = doc_.decoded_.back().get();
            }
            joined->append(piece);
        };
        for (;;) {
            if (p_ >= s_.size()) fail("missing end tag </" + std::string(el.name) + ">");
            if (s_[p_] != '<') {
                size_t e = s_.find('<', p_);
                if (e == std::string_view::npos) e = s_.size();
                std::string_view raw = s_.substr(p_, e - p_);
                p_ = e;
                if (!trim(raw).empty() || pieces > 0) add_text(decode(raw));
                continue;
            }
            if (starts("</")) {
                p_ += 2;
                size_t b = p_;
                while (p_ < s_.size() && is_name_char(s_[p_])) ++p_;
                if (s_.substr(b, p_ - b) != raw_name)
                    fail("end tag </" + std::string(s_.substr(b, p_ - b)) + "> does not match <" + std::string(raw_name) + ">");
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
            if (starts("<!")) fail("unexpected declaration");
            el.children.emplace_back();
            parse_element(el.children.back(), depth + 1);
        }
        el.text = trim(joined ? std::string_view(*joined) : first);
    }

    XmlDocument& doc_;
    std::string_view s_;
    size_t p_;
    size_t line_pos_ = 0;
    int line_ = 1;
};

std::unique_ptr<XmlDocument> XmlDocument::parse(std::string text) {
    auto doc = std::unique_ptr<XmlDocument>(new XmlDocument());
    doc->text_ = std::move(text);
    // Descriptions read from ports often end in NUL bytes.
    while (!doc->text_.empty() && doc->text_.back() == '\0') doc->text_.pop_back();
    if (doc->text_.find('\0') != std::string::npos)
        throw RuntimeException("XML syntax error: NUL byte inside the text", __FILE__, __LINE__);
    XmlParser(*doc).run();
    return doc;
}

}  // namespace genapi::detail
