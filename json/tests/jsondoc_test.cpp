/*
 * Exercises the jsondoc library from outside: a doc owns a JSON tree, a val is a handle into it,
 * and both can be reached by pointer paths, by member or index access, by merge patches and by
 * file reads and writes. Table tests parse a start text, apply one operation and compare the
 * compact text of the whole document, so a stray change anywhere in the tree or in member order
 * shows up. Tests that touch the disk use a fixture with a temporary folder of its own. Two states
 * recur: a default doc has no document and creates nothing, while reset() gives it a document
 * without a root, which get() or root() then fills in.
 */
#include "jsondoc/jsondoc.hpp"

#include <gtest/gtest.h>

#include <fileout/fileout.hpp>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using jsondoc::doc;
using jsondoc::val;

namespace {

// Compact text of the whole document.
std::string compact(const doc& d) { return d.root().to_string(); }

// Parses text that is expected to be valid. The check is non-fatal because the fatal gtest macros
// need a function returning void, so on bad text the caller still receives the empty doc and its
// later checks fail as well.
doc must_read(const std::string& text) {
  doc d(text);
  EXPECT_FALSE(d.empty()) << d.err;
  return d;
}

// Gives a test a fresh folder, removed with its contents afterwards. Some tests count the entries
// in it to prove that no temporary file stays behind, so a helper must not leave extra files
// there.
class JsonFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/jsondoc_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Returns the exact bytes of a file; binary mode rules out newline translation. A file that
  // cannot be opened gives an empty string, not an error.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir;
};

}  // namespace

// get() answers an existing value as it is and fills a missing path with empty objects. When it
// answers the empty handle, the document must be unchanged.
TEST(JsonPointer, GetCreatesMissingAsObjects) {
  struct Case {
    const char* start;  // document text, or null for a document without root
    const char* pointer;
    bool found;         // a handle is answered
    const char* after;  // the whole document afterwards
  };
  // An array accepts an existing index, or its size or "-" to append: with [1,2], index 2 appends,
  // 5 is refused, and so are 01 and x. In a token ~1 stands for a slash and ~0 for a tilde,
  // decoded in one pass, so ~01 means the name ~1 and not a slash. A tilde followed by anything
  // else, or by nothing, makes the pointer invalid, as does a missing leading slash. A lone slash
  // names the member whose name is empty.
  const Case cases[] = {
      {nullptr, "/a/b", true, R"({"a":{"b":{}}})"},
      {R"({"a":1})", "/a", true, R"({"a":1})"},
      {R"({"a":1})", "", true, R"({"a":1})"},
      {nullptr, "", true, R"({})"},
      // Numeric tokens under missing parents make objects, never arrays.
      {R"({})", "/x/0/y", true, R"({"x":{"0":{"y":{}}}})"},
      {R"({"arr":[1,2]})", "/arr/1", true, R"({"arr":[1,2]})"},
      {R"({"arr":[1,2]})", "/arr/2", true, R"({"arr":[1,2,{}]})"},
      {R"({"arr":[1,2]})", "/arr/-", true, R"({"arr":[1,2,{}]})"},
      {R"({"arr":[1,2]})", "/arr/2/k", true, R"({"arr":[1,2,{"k":{}}]})"},
      {R"({"arr":[1,2]})", "/arr/5", false, R"({"arr":[1,2]})"},
      {R"({"arr":[1,2]})", "/arr/01", false, R"({"arr":[1,2]})"},
      {R"({"arr":[1,2]})", "/arr/x", false, R"({"arr":[1,2]})"},
      {R"({"n":5})", "/n/x/y", false, R"({"n":5})"},
      {R"({"n":5})", "/n", true, R"({"n":5})"},
      {R"({})", "/a~1b/c~0d", true, R"({"a/b":{"c~d":{}}})"},
      {R"({"a/b":{"c~d":7}})", "/a~1b/c~0d", true, R"({"a/b":{"c~d":7}})"},
      {R"({"~1":1})", "/~01", true, R"({"~1":1})"},
      {R"({})", "/a~2", false, R"({})"},
      {R"({})", "/a~", false, R"({})"},
      {R"({"a":1})", "a", false, R"({"a":1})"},
      {R"({})", "/", true, R"({"":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("start ") + (c.start ? c.start : "(no root)") + " pointer '" + c.pointer + "'");
    doc d = must_read(c.start ? c.start : "{}");
    // Drops the root that the placeholder text produced, leaving a document in which get() has to
    // create the root itself.
    if (!c.start) d.reset();
    val v = d.get(c.pointer);
    EXPECT_EQ(!v.is_empty(), c.found);
    EXPECT_EQ(compact(d), c.after);
    // The "-" token names the place after the last element. Once [1,2] has become [1,2,{}] it
    // points past the new element, so a second lookup cannot find the value just created.
    if (c.found && std::string(c.pointer) != "/arr/-") {
      EXPECT_TRUE(d.get_const(c.pointer).same(v));
    }
  }
}

// The read-only lookup answers the empty handle for a missing path or a malformed pointer, and the
// final text proves that no lookup left a member behind.
TEST(JsonPointer, GetConstNeverCreates) {
  doc d;
  // A default doc is not the same as an empty one: get() creates only after reset() has provided a
  // document.
  EXPECT_TRUE(d.get("/a").is_empty()) << "no document: nothing to create in";
  d.reset();
  val b = d.get("/a/b");
  ASSERT_TRUE(b.is_object());
  EXPECT_TRUE(d.get_const("/a/c").is_empty());
  EXPECT_TRUE(d.get_const("a").is_empty()) << "bare names are not pointers";
  EXPECT_TRUE(d.get_const("/a/b").same(b));
  EXPECT_EQ(compact(d), R"({"a":{"b":{}}})");
}

// set() creates missing parents as objects, replaces in place, and removes when given the empty
// handle. Removing an absent name, passing through a number or indexing beyond the array's end
// leaves the document as it was.
TEST(JsonPointer, SetTable) {
  struct Case {
    const char* start;
    const char* pointer;
    int value;  // -1: remove (empty handle)
    const char* after;
  };
  const Case cases[] = {
      {R"({})", "/a/b", 1, R"({"a":{"b":1}})"},
      {R"({"a":{"b":0,"c":2}})", "/a/b", 1, R"({"a":{"b":1,"c":2}})"},
      {R"({"a":[0,1]})", "/a/1", 9, R"({"a":[0,9]})"},
      {R"({"a":[0,1]})", "/a/2", 9, R"({"a":[0,1,9]})"},
      {R"({"a":[0,1]})", "/a/-", 9, R"({"a":[0,1,9]})"},
      {R"({"a":[0,1]})", "/a/3", 9, R"({"a":[0,1]})"},
      {R"({"a":[0,1]})", "/a/0", -1, R"({"a":[1]})"},
      {R"({"a":{"b":0,"c":2}})", "/a/b", -1, R"({"a":{"c":2}})"},
      {R"({"a":{"b":0}})", "/a/zz", -1, R"({"a":{"b":0}})"},
      {R"({"a":5})", "/a/b", 1, R"({"a":5})"},
      {R"({"a":5})", "a", 1, R"({"a":5})"},
      {R"({})", "/x/0/1", 3, R"({"x":{"0":{"1":3}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.pointer);
    doc d = must_read(c.start);
    // Values are made inside the document they will join, since set() refuses a value that belongs
    // to another one. An empty handle carries no value and so asks for removal.
    val v = c.value >= 0 ? val(c.value, d) : val();
    d.set(c.pointer, v);
    EXPECT_EQ(compact(d), c.after);
    // The same through a value's own pointer set.
    doc e = must_read(c.start);
    // Needs a value built in e: the one made above belongs to d and would be refused here.
    val w = c.value >= 0 ? val(c.value, e) : val();
    e.root().set(c.pointer, w);
    EXPECT_EQ(compact(e), c.after);
  }
}

TEST(JsonPointer, SetRootAndForeignValues) {
  doc d = must_read(R"({"a":1})");
  doc other = must_read(R"({"z":1})");
  d.set("/b", val(2, other));
  EXPECT_EQ(compact(d), R"({"a":1})") << "a value of another document is refused";
  // The empty pointer addresses the root itself, which may become any kind of value, here a plain
  // string.
  d.set("", val("text", d));
  EXPECT_EQ(compact(d), R"("text")");
  // Removes the root. The next call to root() has to answer something usable, so it puts an empty
  // object there.
  d.set("", val());
  EXPECT_TRUE(d.root().is_object()) << "removed root is recreated as an empty object";
  doc none;
  none.set("", val(1, d));
  EXPECT_TRUE(none.empty());
}

// A value has one place in one tree. Setting a value that already sits in a tree links a copy, so
// later writes through the old handle do not reach the new place.
TEST(JsonPointer, ValueAlreadyInTreeIsCopiedNotShared) {
  doc d = must_read(R"({"a":{"x":1}})");
  val a = d.get_const("/a");
  d.set("/b", a);
  // Goes through the original handle after the copy was taken, so /a/x becomes 2 while /b/x stays
  // 1.
  a["x"] = 2;
  EXPECT_EQ(compact(d), R"({"a":{"x":2},"b":{"x":1}})");
  // Putting a value inside itself gives a copy, never a cycle.
  a.set("/self", a);
  EXPECT_EQ(compact(d), R"({"a":{"x":2,"self":{"x":2}},"b":{"x":1}})");
  // A detached value holding the target is copied too.
  val fresh = d.dup("/b");
  // Non-const member access adds the missing name as null, which set_as_object can then turn into
  // an object.
  val inner = fresh["in"];
  ASSERT_TRUE(inner.set_as_object());
  // fresh is not in the tree but contains inner, so linking it directly would form a cycle. The
  // copy is taken before the link is made, which is why the nested "in" is still empty.
  inner.set("/loop", fresh);
  EXPECT_EQ(fresh.to_string(), R"({"x":1,"in":{"loop":{"x":1,"in":{}}}})");
}

// On a non-const handle, [] and at() create what is missing; on a const handle they only look. The
// empty handle answers the empty handle in both cases.
TEST(JsonValue, MemberAndIndexAccess) {
  doc d = must_read(R"({"n":null,"five":5,"arr":[1],"obj":{"k":1}})");
  val root = d.root();
  // A null turns into an object on member access, and the new member starts as null. A number does
  // not convert: the same access on "five" answers the empty handle and keeps the 5.
  val x = root["n"]["x"];
  EXPECT_TRUE(x.is_null());
  EXPECT_TRUE(root["five"]["x"].is_empty());
  EXPECT_EQ(root["five"].get_int(), 5);
  // Reaching past the end pads with nulls up to the index: [1] asked for element 3 grows to four
  // elements.
  val third = root["arr"].at(3);
  EXPECT_TRUE(third.is_null());
  // Index access on an object replaces it with an array, so the member k is lost. A caller that
  // must not destroy data should use a const handle.
  root["obj"].at(0);
  EXPECT_EQ(compact(d), R"({"n":{"x":null},"five":5,"arr":[1,null,null,null],"obj":[null]})");
  const val croot = root;
  EXPECT_TRUE(croot["missing"].is_empty());
  const val carr = croot["arr"];
  EXPECT_TRUE(carr.at(9).is_empty());
  EXPECT_EQ(compact(d), R"({"n":{"x":null},"five":5,"arr":[1,null,null,null],"obj":[null]})");
  EXPECT_TRUE(val().at(0).is_empty());
  EXPECT_TRUE(val()["a"].is_empty());
}

// Handles are collected first and written afterwards. If adding a member moved the earlier ones in
// memory, the writes through the first handles would miss their values.
TEST(JsonValue, HandlesStayValidWhileSiblingsAreAdded) {
  doc d = must_read("{}");
  val root = d.root();
  std::vector<val> handles;
  for (int i = 0; i < 200; ++i) handles.push_back(root["m" + std::to_string(i)]);
  for (int i = 0; i < 200; ++i) handles[static_cast<size_t>(i)] = i;
  EXPECT_EQ(d.get_const("/m0").get_int(-1), 0);
  EXPECT_EQ(d.get_const("/m199").get_int(-1), 199);
}

// The conversion succeeds from null or when the value already has the wanted kind. Another kind
// answers false and keeps its content, so no data is lost by asking.
TEST(JsonValue, SetAsObjectAndArray) {
  doc d = must_read(R"({"n":null,"o":{},"a":[],"s":"x"})");
  val r = d.root();
  EXPECT_TRUE(r["n"].set_as_object());
  EXPECT_TRUE(r["o"].set_as_object());
  EXPECT_FALSE(r["a"].set_as_object());
  EXPECT_FALSE(r["s"].set_as_array());
  EXPECT_TRUE(r["a"].set_as_array());
  EXPECT_FALSE(val().set_as_object());
  EXPECT_EQ(compact(d), R"({"n":{},"o":{},"a":[],"s":"x"})");
}

TEST(JsonValue, IterationFollowsInsertionOrder) {
  doc d = must_read(R"({"A":1,"B":2,"C":3,"e":{}})");
  std::string seen;
  for (auto& m : d.root()) seen += m.key().get_str();
  EXPECT_EQ(seen, "ABCe");
  int count = 0;
  // Both ends come from separate lookups of the same empty object and must still compare equal, or
  // the loop would run past the end.
  for (auto it = d.get_const("/e").begin(); it != d.get_const("/e").end(); it.next()) ++count;
  EXPECT_EQ(count, 0);
  for (auto& m : d.get_const("/A")) (void)m, ++count;
  EXPECT_EQ(count, 0) << "a number iterates nothing";
}

TEST(JsonValue, TypedReadsAndFallbacks) {
  doc d = must_read(R"({"u":50,"s":-3,"r":2.5,"t":true,"f":false,"str":"hi","nul":null,
                          "big":4294967296,"huge":18446744073709551615})");
  auto g = [&](const char* p) { return d.get_const(p); };
  EXPECT_EQ(g("/u").get_int(), 50);
  EXPECT_EQ(g("/s").get_int(), -3);
  EXPECT_EQ(g("/r").get_int(), 0);
  EXPECT_EQ(g("/big").get_int(7), 7) << "out of int range answers the fallback";
  EXPECT_EQ(g("/u").get_double(30.0), 50.0);
  EXPECT_EQ(g("/u").get_double(), 50.0);
  EXPECT_EQ(g("/s").get_double(), -3.0);
  EXPECT_EQ(g("/str").get_double(30.0), 30.0);
  EXPECT_EQ(g("/r").get_double(), 2.5);
  EXPECT_EQ(g("/u").get_int64(-1), 50);
  EXPECT_EQ(g("/s").get_int64(1), -3);
  // 18446744073709551615 is the largest uint64 and does not fit a signed 64-bit integer, so the
  // fallback is answered here, while get_uint64 below reads it exactly.
  EXPECT_EQ(g("/huge").get_int64(-1), -1);
  EXPECT_EQ(g("/huge").get_uint64(0), UINT64_MAX);
  // A negative number has no unsigned form, so -3 gives the fallback instead of wrapping to a huge
  // value.
  EXPECT_EQ(g("/s").get_uint64(9), 9u);
  EXPECT_EQ(g("/u").get_uint64(9), 50u);
  EXPECT_TRUE(g("/t").get_bool());
  EXPECT_FALSE(g("/f").get_bool(true));
  EXPECT_TRUE(g("/u").get_bool(true));
  EXPECT_FALSE(g("/u").get_bool());
  EXPECT_STREQ(g("/str").get_str(), "hi");
  EXPECT_EQ(g("/u").get_str(), nullptr);
  EXPECT_STREQ(g("/u").get_str("dflt"), "dflt");
  EXPECT_EQ(g("/missing").get_int(4), 4);
  EXPECT_STREQ(g("/missing").get_str("d"), "d");

  // The _to forms report success and leave the target untouched on failure, so a caller can preset
  // a default: i stays 11 after the real is refused.
  int i = 11;
  EXPECT_FALSE(g("/r").get_int_to(i));
  EXPECT_EQ(i, 11);
  EXPECT_TRUE(g("/s").get_int_to(i));
  EXPECT_EQ(i, -3);
  double dv = 0;
  EXPECT_TRUE(g("/u").get_double_to(dv));
  EXPECT_EQ(dv, 50.0);
  EXPECT_FALSE(g("/t").get_double_to(dv));
  std::string s;
  EXPECT_TRUE(g("/str").get_str_to(s));
  EXPECT_EQ(s, "hi");
  EXPECT_FALSE(g("/nul").get_str_to(s));

  EXPECT_TRUE(g("/u").is_uint());
  EXPECT_TRUE(g("/s").is_sint());
  EXPECT_TRUE(g("/r").is_real());
  EXPECT_TRUE(g("/u").is_int() && g("/s").is_int() && !g("/r").is_int());
  EXPECT_TRUE(g("/nul").is_null());
  EXPECT_FALSE(val().is_null());
  EXPECT_TRUE(val().is_empty());
}

// A reader that takes each text once gets it without a copy; the value is left an empty string,
// and a value of another kind (or the empty handle) hands nothing over.
TEST(JsonValue, MoveStrToHandsTheTextOver) {
  const std::string long_text(200, 'x');
  doc d = must_read(R"({"short":"hi","long":")" + long_text + R"(","n":5,"nul":null})");
  std::string out = "before";
  // A refused move must not clear or change the target, which is checked once after the number,
  // the null and the empty handle have been tried.
  for (const char* p : {"/n", "/nul"}) {
    val v = d.get(p);
    EXPECT_FALSE(v.move_str_to(out)) << p;
  }
  EXPECT_FALSE(val().move_str_to(out));
  EXPECT_EQ(out, "before");
  for (const auto& [p, text] : {std::pair<const char*, std::string>{"/short", "hi"}, {"/long", long_text}}) {
    val v = d.get(p);
    ASSERT_TRUE(v.move_str_to(out)) << p;
    EXPECT_EQ(out, text);
    EXPECT_TRUE(v.is_str());
    EXPECT_STREQ(v.get_str(), "");
  }
  EXPECT_EQ(compact(d), R"({"short":"","long":"","n":5,"nul":null})");
}

// A typed write replaces the value whatever it held, even a whole subtree, while the member keeps
// its place. Writing to a missing name appends it.
TEST(JsonValue, TypedWritesChangeKindInPlace) {
  doc d = must_read(R"({"a":{"deep":[1,2]},"b":1,"c":0})");
  val r = d.root();
  r["a"] = "text";
  r["b"] = std::int64_t{-7};
  r["c"] = 2.5;
  r["d"] = true;
  r["e"] = std::uint64_t{18446744073709551615ull};
  r["f"] = 3;
  r["g"] = nullptr;
  EXPECT_EQ(compact(d), R"({"a":"text","b":-7,"c":2.5,"d":true,"e":18446744073709551615,"f":3,"g":null})");
  EXPECT_TRUE(r["b"].is_sint());
  // The kind follows the C++ type and not the sign: an int of 3 is stored as signed, whereas the
  // text 3 is parsed as unsigned.
  EXPECT_TRUE(r["f"].is_sint());
  val none;
  // The empty handle has no value behind it, so the write is dropped and the handle stays empty.
  none = 5;
  EXPECT_TRUE(none.is_empty());
  // Assigning a value its own text.
  r["a"] = r["a"].get_str();
  EXPECT_STREQ(r["a"].get_str(), "text");
}

// dup() gives a detached copy whose edits do not show in the document. A path that leads nowhere
// gives a null value, which is different from the empty handle answered when there is no document
// at all.
TEST(JsonValue, DupCopiesWithoutLinking) {
  doc d = must_read(R"({"a":{"x":[1,2]}})");
  val c = d.dup("/a");
  c["x"] = 0;
  EXPECT_EQ(compact(d), R"({"a":{"x":[1,2]}})");
  EXPECT_TRUE(d.dup("/nothing").is_null());
  EXPECT_TRUE(d.dup("bare").is_null());
  EXPECT_EQ(d.dup("").to_string(), R"({"a":{"x":[1,2]}})");
  doc none;
  EXPECT_TRUE(none.dup("").is_empty());
  EXPECT_EQ(none.copy_str("x"), nullptr);
  EXPECT_STREQ(d.copy_str("copied"), "copied");
}

TEST(JsonMerge, Rfc7386Table) {
  struct Case {
    const char* target;
    const char* patch;
    const char* result;
  };
  // The examples of RFC 7386 appendix A, plus in-place position checks.
  const Case cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])"},
      {R"({"a":"foo"})", R"(null)", R"(null)"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
      {R"({"log":{"file_size":50},"x":1})", R"({"log":null})", R"({"x":1})"},
      {R"({"log":{"file_size":50},"x":1})", R"(1)", R"(1)"},
      {R"({"a":1,"b":2,"c":3})", R"({"a":9})", R"({"a":9,"b":2,"c":3})"},
  };
  // A patch that is not an object replaces the target whole. An object patch goes member by
  // member, where null removes and the remaining members keep their order. Patch text and an
  // already parsed patch have to give the same result.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " + " + c.patch);
    doc d = must_read(c.target);
    d.merge(c.patch);
    EXPECT_EQ(compact(d), c.result);
    doc e = must_read(c.target);
    doc p = must_read(c.patch);
    e.merge(p);
    EXPECT_EQ(compact(e), c.result);
  }
}

// Objects large enough for the name index: every third member removed, every third replaced
// (objects merged into, scalars overwritten), the rest kept, new names appended in the patch's
// order; the result keeps the target's order with the removed ones taken out.
TEST(JsonMerge, LargeObjectsAddReplaceRemoveInOrder) {
  for (const int size : {12, 1000, 200000}) {
    SCOPED_TRACE(size);
    std::string target = "{", patch = "{", expected = "{";
    auto add = [](std::string& s, const std::string& member) {
      // The string starts with its opening brace, so a length above one means that a member is
      // already there and a comma is needed.
      if (s.size() > 1) s += ',';
      s += member;
    };
    for (int i = 0; i < size; ++i) {
      const std::string name = "\"k" + std::to_string(i) + "\":";
      // Odd members start as objects and even ones as plain numbers, so the replacing patch below
      // meets both kinds.
      const std::string old_value = i % 2 ? R"({"a":1,"b":2})" : std::to_string(i);
      add(target, name + old_value);
      if (i % 3 == 0) {
        add(patch, name + "null");
      } else if (i % 3 == 1) {
        // For i = 1 the target {"a":1,"b":2} loses b and gains c, giving {"a":1,"c":3}. For i = 4
        // the target is the number 4, so the patch merges into an empty object and its null member
        // disappears, leaving {"y":1}.
        add(patch, name + (i % 2 ? R"({"b":null,"c":3})" : R"({"x":null,"y":1})"));
        add(expected, name + (i % 2 ? R"({"a":1,"c":3})" : R"({"y":1})"));
      } else {
        add(expected, name + old_value);
      }
    }
    for (int i = 0; i < size / 2; ++i) {
      add(patch, "\"n" + std::to_string(i) + "\":" + std::to_string(i));
      add(expected, "\"n" + std::to_string(i) + "\":" + std::to_string(i));
    }
    // Removing a name the target lacks must neither fail nor add a null member, so nothing goes
    // into the expected text.
    add(patch, R"("gone":null)");
    target += '}';
    patch += '}';
    expected += '}';
    doc d = must_read(target);
    // The patch document is a temporary that is gone after this statement, so the values merged
    // from it must remain usable without it.
    d.merge(must_read(patch));
    EXPECT_EQ(compact(d), expected);
    EXPECT_EQ(d.get_const("/n0").get_int(-1), 0);
    EXPECT_TRUE(d.get_const("/k0").is_empty());
  }
}

TEST(JsonMerge, InPlaceKeepsPositionAndIgnoresBadInput) {
  doc d = must_read(R"({"a":1,"mid":{"k":1},"z":2})");
  val mid = d.get_const("/mid");
  // Replaces the value in its place between a and z. The handle keeps referring to that place, so
  // the later calls through mid act on the 7.
  mid.merge_patch("7");
  EXPECT_EQ(compact(d), R"({"a":1,"mid":7,"z":2})");
  mid.merge_patch("{\"broken\":");
  EXPECT_EQ(compact(d), R"({"a":1,"mid":7,"z":2})");
  d.merge("not json");
  EXPECT_EQ(compact(d), R"({"a":1,"mid":7,"z":2})");
  // An empty handle as patch means no patch, unlike a JSON null, which would replace the value.
  mid.merge_patch(val());
  EXPECT_EQ(mid.get_int(), 7);
  // A patch taken from the same tree.
  d.root().merge_patch(d.get_const(""));
  EXPECT_EQ(compact(d), R"({"a":1,"mid":7,"z":2})");
}

TEST_F(JsonFiles, MergeFileAndPointer) {
  // The stream is a temporary, closed and flushed at the end of the statement, so the file is
  // complete before it is read.
  std::ofstream(path("p.json")) << R"({"outer":{"log":{"file_num":3}}})";
  doc d = must_read(R"({"log":{"file_size":50,"file_num":20}})");
  // The pointer selects the part of the file to use as patch: only {"file_num":3} is merged, so
  // file_size stays 50 and outer does not appear yet.
  d.get("/log").merge_patch(path("p.json"), "/outer/log");
  EXPECT_EQ(compact(d), R"({"log":{"file_size":50,"file_num":3}})");
  d.merge_file(path("p.json"));
  EXPECT_EQ(compact(d), R"({"log":{"file_size":50,"file_num":3},"outer":{"log":{"file_num":3}}})");
  d.merge_file(path("missing.json"));
  EXPECT_EQ(compact(d), R"({"log":{"file_size":50,"file_num":3},"outer":{"log":{"file_num":3}}})");
}

// The text is already in compact form, so it can be compared directly after a trip through the
// pretty form. A doc prints with four spaces per level and no final newline, empty containers stay
// on one line, and the file holds those same bytes.
TEST_F(JsonFiles, RoundTripKeepsOrderAndFormat) {
  const std::string text = R"({"zeta":1,"alpha":{"y":[1,2.5,"ü"],"b":{}},"m":[],"neg":-4,"t":true,"n":null})";
  doc d = must_read(text);
  const std::string pretty =
      "{\n"
      "    \"zeta\": 1,\n"
      "    \"alpha\": {\n"
      "        \"y\": [\n"
      "            1,\n"
      "            2.5,\n"
      "            \"ü\"\n"
      "        ],\n"
      "        \"b\": {}\n"
      "    },\n"
      "    \"m\": [],\n"
      "    \"neg\": -4,\n"
      "    \"t\": true,\n"
      "    \"n\": null\n"
      "}";
  EXPECT_EQ(d.to_string(), pretty);
  ASSERT_TRUE(d.write_file(path("out.json")));
  EXPECT_EQ(slurp(path("out.json")), pretty);
  doc back = doc::from_file(path("out.json"));
  ASSERT_TRUE(back.err.empty()) << back.err;
  EXPECT_EQ(compact(back), text);
}

TEST_F(JsonFiles, SignedWrittenReadsBackWithFallbacks) {
  doc d = must_read("{}");
  d.root()["v"] = std::int64_t{7};
  ASSERT_TRUE(d.write_file(path("v.json")));
  doc back = doc::from_file(path("v.json"));
  val v = back.get_const("/v");
  // JSON text does not record signedness, so the signed 7 comes back as unsigned. Code that reads
  // saved files should use the getters or is_int() and not rely on is_sint().
  EXPECT_TRUE(v.is_uint());
  EXPECT_EQ(v.get_int(), 7);
  EXPECT_EQ(v.get_int64(30), 7) << "a non-negative integer is still an int64";
}

TEST_F(JsonFiles, WriteReplacesKeepingModeAndLinks) {
  doc d = must_read(R"({"a":1})");
  ASSERT_TRUE(d.write_file(path("c.json")));
  // Narrows the mode after the first write, so the second write has to carry it over to the new
  // content.
  fs::permissions(path("c.json"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("c.json", dir / "link.json");
  d.root()["a"] = 2;
  // Writing through the link must update the file it points to. Replacing the name given would
  // turn the link into a regular file and leave c.json with the old value.
  ASSERT_TRUE(d.write_file(path("link.json")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(slurp(path("c.json")), "{\n    \"a\": 2\n}");
  EXPECT_EQ(fs::status(path("c.json")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
  EXPECT_FALSE(d.write_file(dir.string())) << "a folder is not replaced";
}

TEST_F(JsonFiles, WriteFailuresAnswerFalse) {
  doc d = must_read(R"({"a":1})");
  EXPECT_FALSE(d.write_file(path("no/such/dir/x.json")));
  // These bytes are not valid UTF-8, so the document cannot be turned into JSON. The write fails
  // without creating the file.
  d.root()["bad"] = "\xff\xfe";
  EXPECT_FALSE(d.write_file(path("bad.json")));
  EXPECT_FALSE(fs::exists(path("bad.json")));
  d.root()["bad"] = 1.0 / 0.0 * 0.0;  // NaN cannot be written as JSON
  EXPECT_FALSE(d.write_file(path("nan.json")));
  doc none;
  EXPECT_FALSE(none.write_file(path("none.json")));
}

// A write that fails at any step (a full disk, a failing disk, a file system gone read-only) says
// the cause, and the file that was there stays whole with nothing left beside it.
TEST_F(JsonFiles, FailedWriteSaysTheCauseAndKeepsTheOldFile) {
  struct row {
    fileout::testing::step at;
    int error;
    // The tail of the message, following the file's path. It names both the step that failed and
    // the cause taken from the error number.
    const char* said;
  };
  const row rows[] = {
      {fileout::testing::step::write, ENOSPC, "was not written: the disk is full; the old file is kept as it was"},
      {fileout::testing::step::sync, EIO,
       "was not written to the disk: the disk reported an input/output error; the old file is kept as it was"},
      {fileout::testing::step::rename, EROFS,
       "was not replaced: the file system is read-only; the old file is kept as it was"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.said);
    // Puts the old file back for each row, so that its survival is tested separately for the
    // write, sync and rename steps.
    std::ofstream(path("settings.json")) << "{\"kept\": 1}";
    doc d = must_read(R"({"new":2})");
    fileout::testing::fail_at(r.at, 1, r.error);
    std::string why;
    EXPECT_FALSE(d.write_file(path("settings.json"), why));
    // The injected error is withdrawn right after the write, before the checks, so that it does
    // not reach the next row or a later test.
    fileout::testing::fail_at(r.at, 0, 0);
    EXPECT_EQ(why, "JSON file " + path("settings.json") + " " + r.said);
    EXPECT_EQ(slurp(path("settings.json")), "{\"kept\": 1}");
    // One entry means that only settings.json is left and the temporary file was cleaned up.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
  }
}

// A failed read answers false, fills the message with the path, reason and byte offset, and keeps
// the current document. A folder is reported like a file that cannot be opened, at offset 0.
TEST_F(JsonFiles, ReadFileErrors) {
  doc d = must_read(R"({"keep":1})");
  std::string err;
  EXPECT_FALSE(d.read_file(path("absent.json"), err));
  EXPECT_EQ(err, "yyjson read file " + path("absent.json") + " error: file opening failed at 0");
  EXPECT_FALSE(d.read_file(dir.string(), err));
  EXPECT_EQ(err, "yyjson read file " + dir.string() + " error: file opening failed at 0");
  std::ofstream(path("bad.json")) << R"({"a":1,})";
  EXPECT_FALSE(d.read_file(path("bad.json"), err));
  // Offsets count from zero: in {"a":1,} the comma is byte 6, and the error points at it rather
  // than at the closing brace.
  EXPECT_EQ(err, "yyjson read file " + path("bad.json") + " error: trailing comma is not allowed at 6");
  EXPECT_EQ(compact(d), R"({"keep":1})");
  // A doc built straight from a file has no separate place for the error, so it comes back empty
  // with the message in err.
  doc f = doc::from_file(path("bad.json"));
  EXPECT_TRUE(f.empty());
  EXPECT_FALSE(f.err.empty());
}

TEST(JsonRead, MalformedInputTable) {
  struct Case {
    std::string text;
    std::size_t pos;     // byte offset reported
    const char* detail;  // part of the message
  };
  // Offsets are bytes from zero with whitespace and newlines counted, so the stray comma in the
  // three-line array is at 7. A bad literal is reported at the first character that does not
  // match, as in tru} at 8, and 01 fails on the 1 because the 0 is already a whole number. With
  // 2000 open brackets the error lands on the 1001st, at offset 1000.
  const Case cases[] = {
      {"", 0, "unexpected end of input"},
      {"   ", 3, "unexpected end of input"},
      {R"({"a":1)", 6, "unexpected end of input"},
      {R"({"a":)", 5, "unexpected end of input"},
      {R"(["x)", 3, "missing closing quote"},
      {R"({"a":tru})", 8, "invalid literal"},
      {R"({"a":01})", 6, "syntax error"},
      {R"({a:1})", 1, "syntax error"},
      {R"({"a":1} x)", 8, "expected end of input"},
      {R"({} {})", 3, "unexpected"},
      {R"({"a":1,})", 6, "trailing comma"},
      {"[1,\n 2 ,\n]", 7, "trailing comma"},
      {R"({"a":NaN})", 5, "invalid literal"},
      {"// c\n{}", 0, "invalid literal"},
      {std::string("{\"a\":\"\xff\"}"), 6, "UTF-8"},
      {std::string(2000, '['), 1000, "nesting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: " + c.text.substr(0, 40));
    doc d = must_read(R"({"before":true})");
    std::string err;
    EXPECT_FALSE(d.read(c.text, err));
    EXPECT_EQ(err.rfind("yyjson read string error: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.detail), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with(" at " + std::to_string(c.pos))) << err;
    EXPECT_EQ(compact(d), R"({"before":true})") << "a failed read changes nothing";
    // The constructor has to fail with the same message as read(), kept in err, and leave the doc
    // empty.
    doc fresh(c.text);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.err, err);
  }
  std::string err;
  doc d;
  EXPECT_FALSE(d.read(static_cast<const char*>(nullptr), err));
}

TEST(JsonRead, NumberKindsAndDuplicates) {
  doc d = must_read(R"({"u":0,"s":-1,"f":1.0,"e":1e2,"dup":1,"x":2,"dup":3})");
  EXPECT_TRUE(d.get_const("/u").is_uint());
  EXPECT_TRUE(d.get_const("/s").is_sint());
  EXPECT_TRUE(d.get_const("/f").is_real());
  EXPECT_TRUE(d.get_const("/e").is_real());
  // A repeated name keeps its first place and takes the last value, so dup shows 3 ahead of x. A
  // real stays a real when printed: 1e2 becomes 100.0 and not 100.
  EXPECT_EQ(compact(d), R"({"u":0,"s":-1,"f":1.0,"e":100.0,"dup":3,"x":2})");
}

// Large objects find repeated names through their index: the first place, the last value, in
// objects of every size around the point where the scan gives way to the index, nested too.
TEST(JsonRead, RepeatedNamesInLargeObjects) {
  for (int members : {1, 7, 8, 9, 17, 1000, 5000}) {
    SCOPED_TRACE(members);
    std::string text = "{", expected = "{";
    for (int i = 0; i < members; ++i) {
      const std::string name = "\"m" + std::to_string(i) + "\":";
      text += (i ? "," : "") + name + std::to_string(i);
      // Name m0 is repeated with -1 and the middle name with -2. With 7 members the middle is m3;
      // with a single member the middle would be m0 itself, so the second repeat is left out here
      // and below.
      expected += (i ? "," : "") + name + std::to_string(i == 0 ? -1 : (i == members / 2 && members > 1) ? -2 : i);
    }
    text += R"(,"m0":-1,"in":{"a":1,"a":2})";
    if (members > 1) text += ",\"m" + std::to_string(members / 2) + "\":-2";
    text += "}";
    expected += R"(,"in":{"a":2}})";
    doc d = must_read(text);
    EXPECT_EQ(compact(d), expected);
    // The extra one is the member "in"; repeated names do not add to the size.
    EXPECT_EQ(d.root().size(), std::size_t(members + 1));
  }
}

// Documents large enough for the reader's big blocks (values, member lists and the name index of
// 2 MiB and more): every value reads back, a repeated name still takes the last value in the first
// place, and a copy of the whole reads the same.
TEST(JsonRead, LargeDocumentsReadBackWhole) {
  constexpr int kMembers = 100000, kElements = 300000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"m" + std::to_string(i) + "\":\"value " + std::to_string(i) + "\",";
  text += "\"list\":[";
  for (int i = 0; i < kElements; ++i) text += (i ? "," : "") + std::to_string(i);
  text += "],\"m7\":-7}";
  doc d = must_read(text);
  val r = d.root();
  ASSERT_EQ(r.size(), std::size_t(kMembers + 1));
  EXPECT_EQ(r["m7"].get_int(), -7);
  // Seven steps from m0 reach m7, which shows that the late repeat at the end of the text changed
  // the value but not the position.
  EXPECT_EQ((r.begin().next().next().next().next().next().next().next()).key().get_str(), std::string("m7"));
  // 65535 and 65536 lie on either side of a power of two, and 0 and 99999 are the two ends.
  for (int i : {0, 1, 99999, 65535, 65536, 31337}) {
    if (i == 7) continue;
    EXPECT_EQ(std::string(r["m" + std::to_string(i)].get_str("")), "value " + std::to_string(i)) << i;
  }
  // A const handle is used so that a wrong index answers the empty handle instead of padding the
  // array with nulls.
  const val list = d.get_const("/list");
  ASSERT_EQ(list.size(), std::size_t(kElements));
  for (std::size_t i : {0u, 1u, 262143u, 262144u, 299999u}) EXPECT_EQ(list.at(i).get_uint64(), i);
  doc copy;
  // A default doc has nothing to assign into; after reset(), root() provides an object that
  // assign() can overwrite.
  copy.reset();
  copy.root().assign(d.root());
  ASSERT_EQ(copy.root().size(), std::size_t(kMembers + 1));
  EXPECT_STREQ(copy.get_const("/m65536").get_str(), "value 65536");
  EXPECT_EQ(copy.get_const("/list").at(299999).get_uint64(), 299999u);
}

// A handle taken before a read stays readable after its tree has been replaced. Setting it into
// the new tree is refused, just like a value from another document.
TEST(JsonRead, ReadReplacesAndOldHandlesStaySafe) {
  doc d = must_read(R"({"a":{"b":1}})");
  val old = d.get_const("/a");
  std::string err;
  ASSERT_TRUE(d.read(R"({"new":2})", err));
  EXPECT_EQ(compact(d), R"({"new":2})");
  // The old handle no longer belongs to the tree but is still usable.
  EXPECT_EQ(old["b"].get_int(), 1);
  d.set("/x", old);
  EXPECT_EQ(compact(d), R"({"new":2})");
}

TEST(JsonValue, AssignCopiesValuesAndTemporariesCannotBeRebound) {
  // Assigning one handle to another changes what the left one refers to and writes nothing to the
  // tree. On a temporary such as r["a"] that would be lost silently, so it does not compile, and
  // assign() is the way to copy a value.
  static_assert(std::is_assignable_v<val&, const val&>, "a named handle can be rebound");
  static_assert(!std::is_assignable_v<val&&, const val&>, "rebinding a temporary would do nothing");
  static_assert(std::is_assignable_v<val&&, int>, "typed writes work on temporaries");
  doc d = must_read(R"({"a":{"x":[1,{"y":2}]},"b":3})");
  doc other = must_read(R"({"o":{"k":"v"}})");
  d.root()["b"].assign(d.get_const("/a"));
  // The source lies inside the value being overwritten, so it must be copied before the old array
  // is dropped. The copy made in b on the previous line keeps the full array.
  d.get("/a/x").assign(d.get_const("/a/x/1"));  // a part of itself
  // Unlike set(), assign() accepts a value of another document, because it copies the content. The
  // empty handle on the next line is ignored and c keeps its value.
  d.root()["c"].assign(other.get_const("/o"));
  d.root()["c"].assign(val());
  EXPECT_EQ(compact(d), R"({"a":{"x":{"y":2}},"b":{"x":[1,{"y":2}]},"c":{"k":"v"}})");
  // Chains from const forms never create.
  const doc& cd = d;
  // Constness carries through the chain: root() of a const doc gives a handle that only looks, so
  // a missing name answers the empty handle at both steps.
  EXPECT_TRUE(cd.root()["zz"]["yy"].is_empty());
  EXPECT_TRUE(cd.get_const("/a")["new"]["deeper"].is_empty());
  EXPECT_EQ(compact(d), R"({"a":{"x":{"y":2}},"b":{"x":[1,{"y":2}]},"c":{"k":"v"}})");
}
