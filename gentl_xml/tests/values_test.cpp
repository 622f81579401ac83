// The float, boolean, command, string and enumeration items on in-memory features.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <memory>

#include "gentl_xml/xml_boolean.h"
#include "gentl_xml/xml_command.h"
#include "gentl_xml/xml_enumeration.h"
#include "gentl_xml/xml_float.h"
#include "gentl_xml/xml_string.h"
#include "item_roles.h"
#include "log_capture.h"
#include "values_xml.h"

using namespace xml_test;
using namespace async_model;

namespace {

// Runs single items against a node map loaded from a description in memory, with no model, port or
// event loop around them. Tests wrap a node with item(), then either read the column and role map
// returned by updateSelf or call setValue and compare the node and the log. Items made for the
// same name share one node, so a write through one is seen by the other. A new fixture object, and
// so a new map, is made for each test, which keeps writes from leaking between tests.
class value_items : public ::testing::Test {
 public:
  void SetUp() override {
    test_log::clear();
    map._LoadXMLFromString(values_xml());
  }
  template <class Item, class T>
  std::unique_ptr<Item> item(const char* name) {
    // The cast picks the interface that the item type works on and gives null if the named node
    // does not have it. The null parent leaves the item owned by the returned pointer alone.
    return std::make_unique<Item>(dynamic_cast<T*>(map._GetNode(name)), nullptr);
  }
  genapi::CNodeMapRef map{"Device"};
};

// The precision acts as a minimum width and not as a digit count: 2.5 in fixed notation with 3
// stays "2.500000", as its eight characters already exceed the width. With 8 in automatic notation
// the three characters get five leading spaces.
TEST(format_float, precision_is_the_field_width) {
  struct row {
    int64_t notation, precision;
    double value;
    const char* want;
  } rows[] = {
      {genapi::fnFixed, 3, 2.5, "2.500000"},
      {genapi::fnAutomatic, 3, 2.5, "2.5"},
      {genapi::fnScientific, 3, 2.5, "2.500000e+00"},
      {genapi::fnAutomatic, 8, 2.5, "     2.5"},
      {genapi::fnAutomatic, 0, 1234567, "1.23457e+06"},
      {genapi::fnFixed, 0, 0.001, "0.001000"},
      {genapi::fnFixed, 10, 0.001, "  0.001000"},
      {genapi::fnAutomatic, 0, 0, "0"},
      {genapi::fnScientific, 0, -0.5, "-5.000000e-01"},
      {7, 0, 2.5, "2.500000e+00"},             // unknown notation: scientific
      {genapi::fnFixed, -4, 2.5, "2.500000"},  // negative width: 0
      {genapi::fnAutomatic, 0, std::numeric_limits<double>::infinity(), "inf"},
  };
  // The inputs are streamed after the expectation, since a failing row could not be told from the
  // others by line number.
  for (const auto& r : rows)
    EXPECT_EQ(gentl_xml::format_float(r.notation, r.precision, r.value).toStdString(), r.want)
        << r.notation << " " << r.precision << " " << r.value;
  // A description cannot ask for an absurd width.
  EXPECT_EQ(gentl_xml::format_float(genapi::fnAutomatic, int64_t{1} << 40, 1).size(), gentl_xml::max_float_width);
}

// Value, limits and step go through the notation and width of the node, while the display text
// does not: FNoInc has "     2.5" as its value and "2.5" as display. FNeg reports its precision as
// -4 unchanged, yet its numbers are formatted without padding. FNoInc, lacking an increment,
// becomes a plain "float" with an empty step and a notice.
TEST_F(value_items, float_kinds_and_roles) {
  struct row {
    const char* name;
    const char* kind;
    const char* access;
    const char *precision, *min, *max, *step, *value, *display, *unit;
    const char* notice;
  } rows[] = {
      {"FSpin", "floatSpin", "RW", "0", "0", "10", "0.5", "2.5", "2.5", "dB", nullptr},
      {"FNoInc", "float", "RW", "8", "       0", "      10", "", "     2.5", "2.5", "dB",
       "node /FNoInc has Representation Logarithmic but no inc"},
      {"FPure", "float", "RW", "3", "0.000000", "10.000000", "0.500000", "0.001000", "0.001", "dB", nullptr},
      {"FSci", "float", "RW", "3", "0.000000e+00", "1.000000e+09", "5.000000e-01", "1.234567e+06", "1234567", "dB",
       nullptr},
      {"FBig", "floatSpin", "RW", "0", "0", "1e+09", "0.5", "1.23457e+06", "1234567", "dB", nullptr},
      {"FMin", "floatSpin", "RW", "0", "0", "10", "0.5", "0", "0", "dB", nullptr},
      {"FMax", "floatSpin", "RW", "0", "0", "10", "0.5", "10", "10", "dB", nullptr},
      {"FNeg", "floatSpin", "RW", "-4", "0.000000", "10.000000", "0.500000", "2.500000", "2.5", "dB", nullptr},
      {"FIp", "", "RW", "-", "-", "-", "-", "-", "2.5", "-",
       "Representation IPV4Address of node /FIp is not supported now"},
      {"FRo", "label", "RO", "-", "-", "-", "-", "-", "2.5", "dB", nullptr},
      {"FNa", "NA", "NA", "-", "-", "-", "-", "-", "-", "-", nullptr},
      {"FNi", "NI", "NI", "-", "-", "-", "-", "-", "-", "-", nullptr},
  };
  for (const auto& r : rows) {
    // Cleared for each row, so that the expected notice count of one refers to this node alone.
    test_log::clear();
    auto it = item<gentl_xml::nfloat, genapi::IFloat>(r.name);
    // Before the first update the name column already has its type, while the value column's type
    // is still empty.
    EXPECT_EQ(it->data(0, TypeRole).toString(), "title");
    EXPECT_EQ(it->data(1, TypeRole).toString(), "");
    const usr_t u = it->updateSelf(false);
    EXPECT_EQ(text(u, 1, TypeRole), r.kind) << r.name;
    EXPECT_EQ(text(u, 1, AccessModeRole), r.access) << r.name;
    EXPECT_EQ(text(u, 1, DisplayPrecisionRole), r.precision) << r.name;
    EXPECT_EQ(text(u, 1, MinimumRole), r.min) << r.name;
    EXPECT_EQ(text(u, 1, MaximumRole), r.max) << r.name;
    EXPECT_EQ(text(u, 1, StepRole), r.step) << r.name;
    EXPECT_EQ(text(u, 1, ValueRole), r.value) << r.name;
    EXPECT_EQ(text(u, 1, DisplayNameRole), r.display) << r.name;
    EXPECT_EQ(text(u, 1, UnitRole), r.unit) << r.name;
    EXPECT_EQ(text(u, 0, InitializedRole), "true") << r.name;
    if (r.notice) {
      EXPECT_EQ(test_log::count("NOTICE", r.notice), 1) << r.name;
    }
    // Rows marked "-" carry no precision role, and at() would throw for them. For the others the
    // variant must be an integer, which the text comparison above cannot show.
    if (std::string(r.precision) != "-") {
      EXPECT_EQ(u.at(1).at(DisplayPrecisionRole).metaType(), QMetaType::fromType<qlonglong>()) << r.name;
    }
  }
}

// The other write-only items in these tests still return an update with an empty kind. The float
// returns nothing at all, and it logs an error after its notice.
TEST_F(value_items, a_write_only_float_drops_its_update_after_the_notice) {
  auto it = item<gentl_xml::nfloat, genapi::IFloat>("FWo");
  EXPECT_TRUE(it->updateSelf(false).empty());
  EXPECT_EQ(test_log::count("NOTICE", "node /FWo is write-only"), 1);
  EXPECT_EQ(test_log::count("ERROR", "update xml failed, /FWo: "), 1);
}

TEST_F(value_items, float_writes_step_parse_and_refuse) {
  genapi::CFloatPtr f = map._GetNode("FSpin");
  auto it = item<gentl_xml::nfloat, genapi::IFloat>("FSpin");
  // The rows run in order on one node, each starting from the value the last one left: 2.5 plus
  // 0.5 is 3.0, and minus 0.5 is 2.5 again. The step words are case sensitive, so "Decrement" is
  // refused, as is 11, which is above the maximum of 10. An empty variant is refused for its type,
  // whereas a double is accepted.
  check_writes<genapi::CFloatPtr, double>(*it, f,
                                          {
                                              {QString("increment"), 3.0, nullptr},
                                              {QString("decrement"), 2.5, nullptr},
                                              {QString("7.5"), 7.5, nullptr},
                                              {QString("Decrement"), 7.5, "set node exception: "},
                                              {QString("11"), 7.5, "set node exception: "},
                                              {QVariant(), 7.5, "node: /FSpin only accept string"},
                                              {QVariant(4.5), 4.5, nullptr},
                                          },
                                          10.0, ", precision is 0");
}

// A refused write is told with the next update (the editor shows it at its field), in the engine's
// words; the next write that is taken clears it.
TEST_F(value_items, a_refused_write_is_told_until_a_write_is_taken) {
  auto it = item<gentl_xml::nfloat, genapi::IFloat>("FSpin");
  // The role is present from the start as an empty text, meaning that no write has been refused.
  EXPECT_EQ(it->updateSelf(false)[1][WriteErrorRole].toString(), "");
  // The tree reads a row again when its node says it changed; a refusal changes no node, so the
  // item says so itself, or the reason would never reach the field.
  int asked = 0;
  it->registerLlChanged([&](async_model::item*, const update_cfg&, const update_cfg&) { ++asked; });
  it->setValue(QString("11"));  // past the maximum
  // Exactly one request: it comes from the item itself, as the refused write changed no node.
  EXPECT_EQ(asked, 1);
  const QString why = it->updateSelf(false)[1][WriteErrorRole].toString();
  EXPECT_FALSE(why.isEmpty());
  // The text for the editor and the text in the log must be the same reason, word for word.
  EXPECT_EQ(test_log::count("ERROR", "set node exception: " + why.toStdString()), 1);
  it->setValue(QString("7.5"));
  // A lower bound only, since an accepted write may report the node's change more than once.
  EXPECT_GE(asked, 2);
  EXPECT_EQ(it->updateSelf(false)[1][WriteErrorRole].toString(), "");
  // The callback refers to the local counter, which is destroyed before the item, so it is removed
  // here.
  it->unregisterLlChanged();
  // A read-only string refuses its write for another reason than a range, and the reason must be
  // reported in the same way.
  auto text = item<gentl_xml::nstring, genapi::IString>("SRO");
  text->setValue(QString("x"));
  EXPECT_FALSE(text->updateSelf(false)[1][WriteErrorRole].toString().isEmpty());
}

// A read-only boolean keeps the kind "boolean" and differs only in its access mode, while
// read-only floats and strings turn into "label". The value reads "true" where the display text is
// "1".
TEST_F(value_items, boolean_kinds_and_writes) {
  struct row {
    const char *name, *kind, *access, *value, *display, *notice;
  } rows[] = {
      {"BRW", "boolean", "RW", "true", "1", nullptr},
      {"BRO", "boolean", "RO", "true", "1", nullptr},
      {"BNA", "NA", "NA", "-", "-", nullptr},
      {"BNI", "NI", "NI", "-", "-", nullptr},
      {"BWO", "", "WO", "-", "-", "node: /BWO is write-only"},
  };
  // The helper gets a function that makes the item for a row and a second one that checks the
  // update it returned.
  check_updates(
      rows, [&](const char* name) { return item<gentl_xml::nboolean, genapi::IBoolean>(name); },
      [](const row& r, const usr_t& u) {
        EXPECT_EQ(text(u, 1, TypeRole), r.kind) << r.name;
        EXPECT_EQ(text(u, 1, AccessModeRole), r.access) << r.name;
        EXPECT_EQ(text(u, 1, ValueRole), r.value) << r.name;
        EXPECT_EQ(text(u, 1, DisplayNameRole), r.display) << r.name;
      });
  genapi::CBooleanPtr b = map._GetNode("BRW");
  auto it = item<gentl_xml::nboolean, genapi::IBoolean>("BRW");
  it->setValue(false);
  EXPECT_FALSE(b->GetValue());
  EXPECT_EQ(test_log::count("INFO", "set node: /BRW as false"), 1);
  it->setValue(true);
  EXPECT_TRUE(b->GetValue());
  // The refused write goes through a temporary item, so the node is looked up again below to show
  // that it is still true.
  item<gentl_xml::nboolean, genapi::IBoolean>("BRO")->setValue(false);
  EXPECT_EQ(test_log::count("ERROR", "set node: /BRO failed: "), 1);
  EXPECT_TRUE(genapi::CBooleanPtr(map._GetNode("BRO"))->GetValue());
  // A JSON object has no conversion to bool, so the item must reject it by type before it reaches
  // the node.
  it->setValue(QVariant::fromValue(QJsonObject()));
  EXPECT_EQ(test_log::count("ERROR", "node: /BRW only accept bool"), 1);
}

// Write-only is normal for a command and gives the usual kind; read-only is the case that gets an
// empty kind and a notice. No row has a value.
TEST_F(value_items, command_kinds_and_the_execute_word) {
  struct row {
    const char *name, *kind, *notice;
  } rows[] = {
      {"CRW", "command", nullptr}, {"CWO", "command", nullptr}, {"CRO", "", "command node /CRO is read-only"},
      {"CNA", "NA", nullptr},      {"CNI", "NI", nullptr},
  };
  check_updates(
      rows, [&](const char* name) { return item<gentl_xml::ncommand, genapi::ICommand>(name); },
      [](const row& r, const usr_t& u) {
        EXPECT_EQ(text(u, 1, TypeRole), r.kind) << r.name;
        EXPECT_EQ(text(u, 1, ValueRole), "-") << r.name;
      });
  auto* node = map._GetNode("CRW");
  int fired = 0;
  // Counts callbacks on the node itself, so a command run without any log line would be noticed
  // too.
  const auto h = genapi::Register(node, [&](genapi::INode*) { ++fired; });
  auto it = item<gentl_xml::ncommand, genapi::ICommand>("CRW");
  test_log::clear();
  // The word must match exactly: a capital letter, a number, an invalid variant and an empty text
  // each log one error, four in all, and none of them fires the node.
  for (const QVariant& v : {QVariant(QString("Execute")), QVariant(1), QVariant(), QVariant(QString(""))})
    it->setValue(v);
  EXPECT_EQ(test_log::count("ERROR", "unknown command value: "), 4);
  EXPECT_EQ(fired, 0);
  it->setValue(QString("execute"));
  EXPECT_EQ(test_log::count("INFO", "exe node: /CRW"), 1);
  EXPECT_GE(fired, 1);
  // Removed while the node and the local counter still exist.
  genapi::Deregister(h);
  item<gentl_xml::ncommand, genapi::ICommand>("CRO")->setValue(QString("execute"));
  EXPECT_EQ(test_log::count("ERROR", "exe node failed: /CRO "), 1);
}

TEST_F(value_items, string_kinds_and_writes) {
  struct row {
    const char *name, *kind, *value, *notice;
  } rows[] = {
      {"SRW", "string", "hello", nullptr},
      {"SRO", "label", "hello", nullptr},
      {"SWO", "", "-", "node /SWO is write-only"},
      {"SNA", "NA", "-", nullptr},
      {"SNI", "NI", "-", nullptr},
  };
  check_updates(
      rows, [&](const char* name) { return item<gentl_xml::nstring, genapi::IString>(name); },
      [](const row& r, const usr_t& u) {
        EXPECT_EQ(text(u, 1, TypeRole), r.kind) << r.name;
        EXPECT_EQ(text(u, 1, ValueRole), r.value) << r.name;
        EXPECT_EQ(text(u, 1, DisplayNameRole), r.value) << r.name;
      });
  genapi::CStringPtr s = map._GetNode("SRW");
  auto it = item<gentl_xml::nstring, genapi::IString>("SRW");
  // An empty text is a value like any other and must be stored, not taken as a missing one.
  it->setValue(QString(""));
  EXPECT_EQ(std::string(s->GetValue()), "");
  // Characters outside ASCII must keep their UTF-8 bytes on the way into the node and into the
  // log.
  it->setValue(QString::fromUtf8("Grüße"));
  EXPECT_EQ(std::string(s->GetValue()), "Grüße");
  EXPECT_EQ(test_log::count("INFO", "set node: /SRW, Grüße"), 1);
  item<gentl_xml::nstring, genapi::IString>("SRO")->setValue(QString("x"));
  EXPECT_EQ(test_log::count("ERROR", "set node: /SRO, "), 1);
}

TEST_F(value_items, enumeration_kinds_list_and_current_entry) {
  auto rw = item<gentl_xml::nenumeration, genapi::IEnumeration>("ERW");
  usr_t u = rw->updateSelf(false);
  EXPECT_EQ(text(u, 1, TypeRole), "enumeration");
  // The entry value is an integer variant, the same type that setValue takes for this item, so an
  // editor can hand it back unchanged.
  EXPECT_EQ(u[1][ValueRole].metaType(), QMetaType::fromType<qlonglong>());
  EXPECT_EQ(u[1][ValueRole].toLongLong(), 17301505);
  // For the current entry this role holds the name of the entry's node, while the "pname" in the
  // list below holds the symbolic value, here "Mono8".
  EXPECT_EQ(text(u, 1, PNameRole), "EnumEntry_ERW_ERW_Mono8");  // the engine's name of the entry node
  EXPECT_EQ(text(u, 1, DisplayNameRole), "Mono 8");
  const QJsonArray list = u[1][ValueListRole].toJsonArray();
  ASSERT_EQ(list.size(), 2);  // Mono10 is not available
  const QJsonObject first = list[0].toObject();
  // QJsonObject returns its keys sorted, so the expected list has to be in alphabetical order.
  EXPECT_EQ(first.keys(), (QStringList{"description", "display", "pname", "toolTip", "value"}));
  EXPECT_EQ(first["pname"].toString(), "Mono8");
  EXPECT_EQ(first["display"].toString(), "Mono 8");
  EXPECT_EQ(first["toolTip"].toString(), "eight");
  EXPECT_EQ(first["description"].toString(), "8 bit");
  EXPECT_EQ(first["value"].toInteger(), 17301505);
  EXPECT_EQ(list[1].toObject()["pname"].toString(), "RGB8");
  // No display name of its own: the symbolic value, not the node name "EnumEntry_ERW_ERW_RGB8".
  EXPECT_EQ(list[1].toObject()["display"].toString(), "RGB8");

  // A read-only enumeration needs no choices: it becomes a label and sends no list.
  u = item<gentl_xml::nenumeration, genapi::IEnumeration>("ERO")->updateSelf(false);
  EXPECT_EQ(text(u, 1, TypeRole), "label");
  EXPECT_EQ(text(u, 1, ValueRole), "17301505");
  EXPECT_EQ(text(u, 1, ValueListRole), "-");
  // With no current entry the value is an empty string and not a number, so code reading this role
  // cannot count on an integer.
  u = item<gentl_xml::nenumeration, genapi::IEnumeration>("ENone")->updateSelf(false);
  EXPECT_EQ(u[1][ValueRole].metaType(), QMetaType::fromType<QString>());
  EXPECT_EQ(text(u, 1, ValueRole), "");
  EXPECT_EQ(text(u, 1, PNameRole), "");
  EXPECT_EQ(text(u, 1, DisplayNameRole), "");
  u = item<gentl_xml::nenumeration, genapi::IEnumeration>("EWO")->updateSelf(false);
  EXPECT_EQ(text(u, 1, TypeRole), "");
  EXPECT_EQ(test_log::count("NOTICE", "node /EWO is write-only"), 1);
  EXPECT_EQ(text(item<gentl_xml::nenumeration, genapi::IEnumeration>("ENA")->updateSelf(false), 1, TypeRole), "NA");
}

TEST_F(value_items, enumeration_writes_by_entry_value) {
  genapi::CEnumerationPtr e = map._GetNode("ERW");
  auto it = item<gentl_xml::nenumeration, genapi::IEnumeration>("ERW");
  // The value names the entry; the write is compared through the node's integer value and must be
  // logged with the same number.
  it->setValue(qlonglong{35127316});
  EXPECT_EQ(e->GetIntValue(), 35127316);
  EXPECT_EQ(test_log::count("INFO", "set node: /ERW as 35127316"), 1);
  it->setValue(qlonglong{17825795});  // Mono10: not available
  // No entry has the value 5. Together with the unavailable entry above that makes two refusals,
  // and the node keeps 35127316.
  it->setValue(qlonglong{5});
  EXPECT_EQ(test_log::count("ERROR", "set node exception: "), 2);
  EXPECT_EQ(e->GetIntValue(), 35127316);
  // The symbolic name is refused even though such an entry exists: the item selects by number
  // only.
  it->setValue(QString("RGB8"));
  EXPECT_EQ(test_log::count("ERROR", "node: /ERW only accept integer"), 1);
}

TEST_F(value_items, an_entry_change_refreshes_the_enumeration_item) {
  auto it = item<gentl_xml::nenumeration, genapi::IEnumeration>("ERW");
  std::atomic<int> calls{0};
  it->registerLlChanged([&](async_model::item*, const update_cfg&, const update_cfg&) { ++calls; });
  genapi::CIntegerPtr avail = map._GetNode("MonoAvail");
  // The test changes a different node from the one the item wraps, so the callback must also
  // follow what the entries depend on. The list then grows from two to three.
  avail->SetValue(1);  // Mono10 becomes available
  EXPECT_GE(calls.load(), 1);
  EXPECT_EQ(it->updateSelf(false)[1][ValueListRole].toJsonArray().size(), 3);
  // Registering again is refused; nothing fires twice.
  it->registerLlChanged([&](async_model::item*, const update_cfg&, const update_cfg&) { calls += 100; });
  EXPECT_EQ(test_log::count("ERROR", "/ERW callback registered twice"), 1);
  const int before = calls;
  avail->SetValue(0);
  EXPECT_GT(calls.load(), before);
  EXPECT_LT(calls.load(), 100);
  // After this a further change of the entry's availability must leave the count as it was.
  it->unregisterLlChanged();
  const int after = calls;
  avail->SetValue(1);
  EXPECT_EQ(calls.load(), after);
}

// The item is destroyed without being unregistered first, so its destructor has to remove the node
// callbacks; one left behind would run on a dead item. The counter lives outside the inner scope
// so that it can still be checked afterwards.
TEST_F(value_items, an_item_destroyed_while_registered_leaves_no_callback_behind) {
  std::atomic<int> calls{0};
  {
    auto it = item<gentl_xml::nenumeration, genapi::IEnumeration>("ERW");
    it->registerLlChanged([&](async_model::item*, const update_cfg&, const update_cfg&) { ++calls; });
  }
  // The same change makes a registered item fire in the previous test, so a count of zero here
  // shows that the callback is gone.
  genapi::CIntegerPtr(map._GetNode("MonoAvail"))->SetValue(1);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
