// A small XML reader for node map descriptions: elements, attributes and text, with comments,
// processing instructions, DOCTYPE, CDATA and the predefined and numeric entities. Namespace
// prefixes are dropped from element and attribute names. Errors throw with the line number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "xml_names.h"

namespace genapi::detail {

struct XmlAttribute {
  std::string_view name, value;
};

struct XmlElement {
  std::string_view name;
  std::string_view text;  // character data directly inside, trimmed
  const XmlAttribute* attributes = nullptr;
  uint32_t attribute_count = 0;
  Tag tag = Tag::Other;  // the name as a number
  size_t offset = 0;     // of its '<' in the source (XmlDocument::line gives the line)
  const XmlElement* first_child = nullptr;
  const XmlElement* next_sibling = nullptr;

  // The child elements in document order (linked, so a document is a few large allocations).
  class Children {
   public:
    class iterator {
     public:
      explicit iterator(const XmlElement* e) : e_(e) {}
      const XmlElement& operator*() const { return *e_; }
      const XmlElement* operator->() const { return e_; }
      iterator& operator++() {
        e_ = e_->next_sibling;
        return *this;
      }
      bool operator!=(const iterator& o) const { return e_ != o.e_; }
      bool operator==(const iterator& o) const { return e_ == o.e_; }

     private:
      const XmlElement* e_;
    };
    explicit Children(const XmlElement* first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

   private:
    const XmlElement* first_;
  };
  Children children() const { return Children(first_child); }

  std::string_view attribute(std::string_view key) const {
    for (uint32_t i = 0; i < attribute_count; ++i)
      if (attributes[i].name == key) return attributes[i].value;
    return {};
  }
  bool has_attribute(std::string_view key) const {
    for (uint32_t i = 0; i < attribute_count; ++i)
      if (attributes[i].name == key) return true;
    return false;
  }
  const XmlElement* child(Tag key) const {
    for (const XmlElement* c = first_child; c; c = c->next_sibling)
      if (c->tag == key) return c;
    return nullptr;
  }
};

// Storage handed out in blocks that never move once filled, so that pointers and views into it
// stay valid. Each block is twice the last (at least kMinBlock items): a large description takes
// few blocks, and those past the C library's mmap threshold go back to the system with the
// document (the element tree of a 100,000-feature description is some 36 MB) instead of staying
// in the heap. Items are made as they are taken.
template <class T, size_t kMinBlock>
struct BlockArena {
  static_assert(std::is_trivially_destructible_v<T>, "blocks are freed without destroying their items");
  std::vector<std::unique_ptr<std::byte[]>> blocks;
  T* block = nullptr;  // the last one
  size_t used = 0, size = 0;
  // Room for n items; give back the tail that was not written with give_back.
  T* take(size_t n) {
    if (n > size - used) grow(n);  // once a block: the common case stays inline
    T* p = block + used;
    used += n;
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }
  [[gnu::noinline]] void grow(size_t n) {
    size = std::max({n, kMinBlock, 2 * size});
    blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size * sizeof(T)));
    block = reinterpret_cast<T*>(blocks.back().get());
    used = 0;
  }
  void give_back(size_t n) { used -= n; }
  // Room for one item after the n taken last, from first (any when n is 0); when the block is full
  // they move with it to a new one, so that they stay contiguous.
  T* append(T*& first, size_t n) {
    if (used == size) {
      grow(n + 1);
      std::copy(first, first + n, block);
      used = n;
    }
    first = block + used - n;
    return new (block + used++) T();
  }
};

// The characters the elements' views point into: the source and the texts whose entities were
// replaced. Whoever keeps views past the document keeps this.
struct XmlText {
  std::string source;
  std::vector<std::unique_ptr<std::string>> decoded;  // texts joined from pieces
  // Texts whose entities were replaced: a description with hundreds of formulas ("&gt;", "&amp;")
  // would otherwise take an allocation per text.
  BlockArena<char, 65536> chars;
};

class XmlDocument {
 public:
  // Throws RuntimeException ("XML syntax error at line N: ...") for text that is not well formed.
  static std::unique_ptr<XmlDocument> parse(std::string text);
  const XmlElement& root() const { return *root_; }
  size_t element_count() const { return element_count_; }
  // The line an element starts on (for messages: counted when asked).
  int line(const XmlElement& el) const;
  // The text, for views that must outlive the document (the elements go with the document).
  std::unique_ptr<XmlText> release_text() { return std::move(text_); }

 private:
  std::unique_ptr<XmlText> text_;
  // Elements and attributes stay where they are made.
  BlockArena<XmlElement, 1024> elements_;
  BlockArena<XmlAttribute, 1024> attributes_;
  XmlElement* root_ = nullptr;
  size_t element_count_ = 0;
  friend class XmlParser;
};

}  // namespace genapi::detail
