// jsondoc: a mutable JSON document with stable value handles.
//
// A `doc` owns one document; a `val` is a small handle to one value in it.
// Values live in the document's pool until the document is destroyed, so a
// handle stays valid while its document lives, even when other members are
// added or the value is taken out of the tree.  Reading and writing go
// through nlohmann-json (ordered_json); member order is kept as written.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace jsondoc {

namespace detail {
struct node;
struct document;
}  // namespace detail

class doc;

template <class T>
concept integer_value = std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool>;

class val {
 public:
  // The empty handle.
  val() = default;

  // New values in `d` that are not yet in its tree (for set, __set and
  // merges).  The empty handle when `d` has no document or the text is null.
  val(const char* text, const doc& d);
  val(const std::string& text, const doc& d);
  template <integer_value T>
  val(T number, const doc& d)
      : val(std::is_signed_v<T> ? make_sint(static_cast<std::int64_t>(number), d)
                                : make_uint(static_cast<std::uint64_t>(number), d)) {}
  val(double number, const doc& d);
  val(bool flag, const doc& d);

  val(const val&) = default;
  // Rebinds the handle, copies nothing.  Assigning a handle to a temporary
  // (`root["x"] = other`) would do nothing at all, so it does not compile:
  // use assign() to copy a value.
  val& operator=(const val&) & = default;
  val& operator=(const val&) && = delete;

  // The value becomes a deep copy of `other` (of any document) and keeps
  // its place in its parent; an empty `other` changes nothing.
  val& assign(const val& other);

  // Member by name.  Non-const: null becomes an empty object, a missing
  // member is appended with a null value.  Other kinds: the empty handle.
  val operator[](const char* name);
  val operator[](const std::string& name) { return get_by_name(name); }
  val get_by_name(const std::string& name);
  // The first member with that name, or the empty handle; creates nothing.
  // Const handles come back from const forms, so chains stay read-only.
  const val operator[](const char* name) const;
  const val operator[](const std::string& name) const { return get_by_name(name); }
  const val get_by_name(const std::string& name) const;

  // Element by index.  Non-const: another kind becomes an empty array, and
  // nulls are appended until the index exists.  Const: the element or empty.
  val at(std::size_t index);
  const val at(std::size_t index) const;

  bool set_as_object();
  bool set_as_array();

  // RFC 7386 merge patch in place: the value keeps its place in its parent.
  val& merge_patch(const val& patch);
  // Patch from a JSON text.
  val& merge_patch(const char* json_text);
  // Patch from a file: the value at `pointer` of that file, or its root.
  val& merge_patch(const std::string& path, const char* pointer = nullptr);

  // Puts `v` at the JSON pointer below this value (creating missing parents
  // as objects), or removes the target when `v` is empty.  A value that is
  // already part of the tree is copied.  Values of another document are
  // refused.  Paths that are empty or do not start with "/" do nothing.
  void set(const char* pointer, const val& v);
  void __set(const char* pointer, const val& v) { set(pointer, v); }

  // Typed writes: the value changes kind in place.
  val& operator=(const char* text);  // null text: JSON null
  val& operator=(const std::string& text);
  template <integer_value T>
  val& operator=(T number) {
    if constexpr (std::is_signed_v<T>)
      return assign_sint(static_cast<std::int64_t>(number));
    else
      return assign_uint(static_cast<std::uint64_t>(number));
  }
  val& operator=(double number);
  val& operator=(bool flag);
  val& operator=(std::nullptr_t);  // JSON null

  // Kind tests; all false for the empty handle (except is_empty).
  bool is_empty() const { return m_val == nullptr; }
  bool is_null() const;
  bool is_bool() const;
  bool is_uint() const;
  bool is_sint() const;
  bool is_int() const;
  bool is_real() const;
  bool is_number() const;
  bool is_str() const;
  bool is_array() const;
  bool is_object() const;
  // Number of members or elements; 0 for other kinds.
  std::size_t size() const;

  // Reads without fallback: 0, false or null for another kind.
  int get_int() const;               // integers in int range, else 0
  std::int64_t get_int64() const;    // either integer kind, bits as they are
  std::uint64_t get_uint64() const;  // either integer kind, bits as they are
  double get_double() const;         // any number converted
  bool get_bool() const;             // true only for JSON true
  const char* get_str() const;       // the text of a string, else null

  // Reads with fallback: the fallback unless the value holds a number (or
  // boolean, text) that the type can represent exactly.
  int get_int(int fallback) const;
  std::int64_t get_int64(std::int64_t fallback) const;
  std::uint64_t get_uint64(std::uint64_t fallback) const;
  double get_double(double fallback) const;
  bool get_bool(bool fallback) const;
  const char* get_str(const char* fallback) const;

  // Reads into `out`: true and `out` set when the value fits, else false and
  // `out` untouched.
  bool get_int_to(int& out) const;
  bool get_int64_to(std::int64_t& out) const;
  bool get_uint64_to(std::uint64_t& out) const;
  bool get_double_to(double& out) const;
  bool get_bool_to(bool& out) const;
  bool get_str_to(std::string& out) const;
  bool get_str_to(const char*& out) const;
  // Moves a string's text into `out` (no copy: for reading a large document
  // once); the value stays a string, now empty.  False, `out` untouched, for
  // other kinds.
  bool move_str_to(std::string& out);

  // Iteration over an object's members in insertion order; a value that is
  // not an object iterates nothing.
  class iterator {
   public:
    iterator() = default;
    val key() const;    // the member's name (a string value)
    val value() const;  // the member's value
    iterator& next();
    iterator& operator++() { return next(); }
    const iterator& operator*() const { return *this; }
    bool operator==(const iterator& o) const { return m_pos == o.m_pos && m_obj == o.m_obj; }
    bool operator!=(const iterator& o) const { return !(*this == o); }

   private:
    friend class val;
    iterator(detail::node* obj, std::size_t pos, std::size_t count) : m_obj(obj), m_pos(pos), m_count(count) {}
    detail::node* m_obj = nullptr;
    std::size_t m_pos = 0;
    std::size_t m_count = 0;
  };
  iterator begin() const;
  iterator end() const;

  // The value as compact JSON text (empty for the empty handle).
  std::string to_string() const;

  // True when both handles name the same value.
  bool same(const val& o) const { return m_val == o.m_val; }

 private:
  friend class doc;
  explicit val(detail::node* n) : m_val(n) {}
  static val make_sint(std::int64_t v, const doc& d);
  static val make_uint(std::uint64_t v, const doc& d);
  val& assign_sint(std::int64_t v);
  val& assign_uint(std::uint64_t v);

  detail::node* m_val = nullptr;
};

class doc {
 public:
  // No document, empty err.
  doc();
  // Reads the text; on failure there is no document and err holds the text.
  explicit doc(const char* json_text);
  explicit doc(const std::string& json_text);
  // The same for a file.
  static doc from_file(const std::string& path);
  ~doc();

  doc(const doc&) = delete;
  doc& operator=(const doc&) = delete;
  doc(doc&&) noexcept;
  doc& operator=(doc&&) noexcept;

  // Replaces the document by a new one without root.
  void reset();

  bool empty() const { return m_doc == nullptr; }

  // The root; created as an empty object when the document has none.
  // Empty handle when there is no document.
  val root();
  const val root() const;

  // Value at a JSON pointer, created (as an empty object, missing parents as
  // objects) when missing.  "" is the root; paths not starting with "/"
  // answer the empty handle.
  val get(const char* pointer);
  val get(const std::string& pointer) { return get(pointer.c_str()); }
  // Value at a JSON pointer, never creating.
  const val get_const(const char* pointer) const;
  const val get_const(const std::string& pointer) const { return get_const(pointer.c_str()); }

  // Deep copy (not linked into the tree) of the value at the pointer, or a
  // new null when nothing is found.  Empty handle without a document.
  val dup(const char* pointer) const;
  val dup_by_name(const std::string& pointer) const { return dup(pointer.c_str()); }

  // "" makes `v` the root; a pointer puts `v` there (creating missing
  // parents); an empty `v` removes the target.  `v` must be of this document.
  void set(const char* pointer, const val& v);

  // Parse; on success the parsed document replaces this one.  On failure
  // nothing changes and `error` tells what and at which byte offset.
  bool read_file(const std::string& path, std::string& error);
  bool read(const char* json_text, std::string& error);
  bool read(const std::string& json_text, std::string& error);

  // Pretty-printed (four spaces), replacing the file as a whole (written
  // beside it and renamed over it, through a link where the link points).
  // False when the file cannot be written or the document holds text that
  // is not UTF-8; `why` then says so, naming the true cause (a full disk,
  // a read-only folder), and the old file is as it was.
  bool write_file(const std::string& path) const;
  bool write_file(const std::string& path, std::string& why) const;
  std::string to_string() const;

  // Merge patches into root(); a source that does not read changes nothing.
  void merge_file(const std::string& path);
  void merge(const char* json_text);
  void merge(const std::string& json_text) { merge(json_text.c_str()); }
  void merge(const doc& other);

  // Copies the text into the document's storage (null without document or text).
  const char* copy_str(const char* text);

  // The error text of the last failed read done by a constructor.
  std::string err;

 private:
  friend class val;
  std::unique_ptr<detail::document> m_doc;
};

}  // namespace jsondoc
