// A small XML reader for node map descriptions: elements, attributes and text, with comments,
// processing instructions, DOCTYPE, CDATA and the predefined and numeric entities. Namespace
// prefixes are dropped from element and attribute names. Errors throw with the line number.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace genapi::detail {

struct XmlElement {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    std::string_view text;  // character data directly inside, trimmed
    std::vector<XmlElement> children;
    int line = 0;

    std::string_view attribute(std::string_view key) const {
        for (const auto& a : attributes)
            if (a.first == key) return a.second;
        return {};
    }
    bool has_attribute(std::string_view key) const {
        for (const auto& a : attributes)
            if (a.first == key) return true;
        return false;
    }
    const XmlElement* child(std::string_view key) const {
        for (const auto& c : children)
            if (c.name == key) return &c;
        return nullptr;
    }
};

// Owns the text the elements point into.
class XmlDocument {
public:
    // Throws RuntimeException ("XML syntax error at line N: ...") for text that is not well formed.
    static std::unique_ptr<XmlDocument> parse(std::string text);
    const XmlElement& root() const { return root_; }

private:
    std::string text_;
    std::vector<std::unique_ptr<std::string>> decoded_;  // texts whose entities were replaced
    XmlElement root_;
    friend class XmlParser;
};

}  // namespace genapi::detail
