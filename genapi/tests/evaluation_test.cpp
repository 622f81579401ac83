// The cost of one access is bounded by the size of the description, not by its shape: chains in which
// every level reads the level below twice (through two variables, through Expressions, through a
// diamond of value nodes, through register addresses, through converter limits) are evaluated
// once per node, and writes that fan out stop at the evaluation budget with an exception.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "node_map_impl.h"
#include "register_port.h"

using namespace genapi;

namespace {

const std::string kHead = "<RegisterDescription ModelName=\"Fanout\" VendorName=\"Zentrova\">";
const std::string kTail = "<Port Name=\"Device\"/></RegisterDescription>";

std::string n(const char* prefix, int i) { return prefix + std::to_string(i); }

// The nodes of a chain in which each level i reads level i-1 twice; the last level is "a<depth>"
// (or "c<depth>" for converters).
std::string fanout_chain(const std::string& shape, int depth) {
  std::string x;
  if (shape == "registers")
    x += "<IntReg "
         "Name=\"a0\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>";
  else if (shape == "converter limits")
    x += "<IntReg "
         "Name=\"c0\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>";
  else
    x += "<Integer Name=\"a0\"><Value>1</Value></Integer>";
  for (int i = 1; i <= depth; ++i) {
    std::string me = n("a", i), below = n("a", i - 1);
    if (shape == "two variables") {
      x += "<IntSwissKnife Name=\"" + me + "\"><pVariable Name=\"A\">" + below + "</pVariable><pVariable Name=\"B\">" +
           below + "</pVariable><Formula>A + B</Formula></IntSwissKnife>";
    } else if (shape == "expressions") {  // the shape of the fuzz seed chain_expressions_100.xml
      x += "<IntSwissKnife Name=\"" + me + "\"><pVariable Name=\"P\">" + below +
           "</pVariable><Expression Name=\"E\">P+1</Expression><Expression Name=\"F\">E*2</Expression>"
           "<Formula>F-E</Formula></IntSwissKnife>";
    } else if (shape == "diamond") {  // a_i = b_(i-1) + c_(i-1), both of which read a_(i-1)
      x += "<Integer Name=\"" + n("b", i - 1) + "\"><pValue>" + below + "</pValue></Integer>";
      x += "<Integer Name=\"" + n("c", i - 1) + "\"><pValue>" + below + "</pValue></Integer>";
      x += "<IntSwissKnife Name=\"" + me + "\"><pVariable Name=\"B\">" + n("b", i - 1) +
           "</pVariable><pVariable Name=\"C\">" + n("c", i - 1) +
           "</pVariable><Formula>B + C</Formula></IntSwissKnife>";
    } else if (shape == "registers") {  // the address is the sum of two pAddress values
      x += "<IntReg Name=\"" + me + "\"><pAddress>" + below + "</pAddress><pAddress>" + below +
           "</pAddress><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></IntReg>";
    } else if (shape == "converter limits") {  // each limit reads both limits of the level below
      x += "<IntConverter Name=\"" + n("c", i) + "\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>" +
           n("c", i - 1) + "</pValue></IntConverter>";
    }
  }
  return x;
}

uint64_t evaluations(const CNodeMapRef& map) { return dynamic_cast<detail::NodeMapImpl&>(*map._Ptr()).evaluations(); }

// A description of the given nodes over a recording register port.
struct Loaded {
  explicit Loaded(const std::string& nodes) {
    map._LoadXMLFromString(kHead + nodes + kTail);
    map._Connect(&port, "Device");
  }
  CNodeMapRef map;
  genapi_test::RegisterPort port;
};

TEST(BoundedEvaluation, SixtyLevelsEachReadTwiceCostOneEvaluationPerNode) {
  constexpr int kDepth = 60;
  struct Case {
    std::string shape;
    const char* top;
    int64_t value;
    bool range;  // the limits are asked, not the value
  } cases[] = {
      {"two variables", "a60", int64_t(1) << 60, false}, {"expressions", "a60", 61, false},
      {"diamond", "a60", int64_t(1) << 60, false},       {"registers", "a60", 0, false},
      {"converter limits", "c60", 0xFFFFFFFF, true},
  };
  for (const auto& c : cases) {
    Loaded l(fanout_chain(c.shape, kDepth));
    auto& map = l.map;
    NodeList_t nodes;
    map._GetNodes(nodes);
    CIntegerPtr top = map._GetNode(c.top);
    uint64_t before = evaluations(map);
    if (c.range) {
      EXPECT_EQ(top->GetMin(), 0) << c.shape;
      EXPECT_EQ(top->GetMax(), c.value) << c.shape;
    } else {
      EXPECT_EQ(top->GetValue(), c.value) << c.shape;
    }
    // Each node's value (or each limit) once; without that, 2^60 evaluations.
    EXPECT_LE(evaluations(map) - before, 2 * nodes.size()) << c.shape;
    // The walks below the node visit each node once as well: the registers read are cached now.
    EXPECT_EQ(top->IsValueCacheValid(), !c.range) << c.shape;
    EXPECT_EQ(top->GetNode()->GetCachingMode(), WriteThrough) << c.shape;
  }
}

// Inside one formula: Expression E_i reads E_(i-1) twice, sixty times over. Each Expression is
// evaluated once per evaluation of the formula (without that, this read would not end).
TEST(BoundedEvaluation, ExpressionsReadTwiceInOneFormulaAreEvaluatedOnce) {
  std::string x =
      "<Integer Name=\"P\"><Value>1</Value></Integer><IntSwissKnife Name=\"Ladder\">"
      "<pVariable Name=\"P\">P</pVariable><Expression Name=\"E0\">P</Expression>";
  for (int i = 1; i <= 60; ++i)
    x += "<Expression Name=\"" + n("E", i) + "\">" + n("E", i - 1) + " + " + n("E", i - 1) + "</Expression>";
  Loaded l(x + "<Formula>E60 - E59</Formula></IntSwissKnife>");
  EXPECT_EQ(CIntegerPtr(l.map._GetNode("Ladder"))->GetValue(), int64_t(1) << 59);
}

// pValueCopy writes every copy: copies that join again double the writes at every level, which no
// memo can save (each write is an effect). The budget stops the access with words; the node map
// stays usable.
TEST(BoundedEvaluation, WritesThatFanOutStopAtTheBudget) {
  constexpr int kDepth = 40;
  std::string x = "<Integer Name=\"w0\"><Value>0</Value></Integer>";
  for (int i = 1; i <= kDepth; ++i)
    x += "<Integer Name=\"" + n("w", i) + "\"><Value>0</Value><pValueCopy>" + n("w", i - 1) +
         "</pValueCopy><pValueCopy>" + n("w", i - 1) + "</pValueCopy></Integer>";
  Loaded l(x);
  auto& map = l.map;
  auto& impl = dynamic_cast<detail::NodeMapImpl&>(*map._Ptr());
  uint64_t before = impl.evaluations();
  try {
    CIntegerPtr(map._GetNode("w40"))->SetValue(7);
    ADD_FAILURE() << "2^40 writes were not stopped";
  } catch (const RuntimeException& e) {
    std::string what(e.GetDescription());
    EXPECT_NE(what.find("Node 'w40'"), std::string::npos) << what;
    EXPECT_NE(what.find("access stopped after " + std::to_string(impl.budget()) + " node evaluations"),
              std::string::npos)
        << what;
  }
  // The last change counted may reach past the budget by the nodes it reached, no more.
  EXPECT_LE(impl.evaluations() - before, impl.budget() + impl.GetNumNodes());
  // A small fan-out in the next access is served in full.
  CIntegerPtr(map._GetNode("w2"))->SetValue(5);
  EXPECT_EQ(CIntegerPtr(map._GetNode("w0"))->GetValue(), 5);
  EXPECT_EQ(CIntegerPtr(map._GetNode("w2"))->GetValue(), 5);
}

// Within one access a node's value is read from the device once, however many readers it has;
// the next access reads it again.
TEST(BoundedEvaluation, OneDeviceReadPerAccessAndAFreshOneInTheNext) {
  Loaded l(
      "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
      "<pPort>Device</pPort><Cachable>NoCache</Cachable></IntReg>"
      "<IntSwissKnife Name=\"Sum\"><pVariable Name=\"A\">R</pVariable><pVariable Name=\"B\">R</pVariable>"
      "<Expression Name=\"C\">A * 2</Expression><Formula>A + B + C + C</Formula></IntSwissKnife>");
  auto& port = l.port;
  port.put32le(0, 3);
  CIntegerPtr sum = l.map._GetNode("Sum");
  EXPECT_EQ(sum->GetValue(), 18);
  EXPECT_EQ(port.log.size(), 1u);
  port.put32le(0, 5);
  EXPECT_EQ(sum->GetValue(), 30);
  EXPECT_EQ(port.log.size(), 2u);
}

// Values are remembered past the access that computed them, until something changes: whatever
// changes them is seen at the next read. Each case: a read, a change, the read that must see it.
TEST(BoundedEvaluation, RememberedValuesFollowEveryChange) {
  Loaded l(
      "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort></IntReg><Integer Name=\"V\"><pValue>R</pValue></Integer>"
      "<IntSwissKnife Name=\"Twice\"><pVariable Name=\"A\">V</pVariable><Formula>A * 2</Formula></IntSwissKnife>"
      "<IntSwissKnife Name=\"Mode\"><pVariable Name=\"R.AccessMode\">R</pVariable>"
      "<Formula>R.AccessMode</Formula></IntSwissKnife>");
  auto& port = l.port;
  auto& map = l.map;
  port.put32le(0, 3);
  CIntegerPtr v = map._GetNode("V"), twice = map._GetNode("Twice"), mode = map._GetNode("Mode");
  EXPECT_EQ(twice->GetValue(), 6);

  // The device changed unseen: the cache (and what was computed from it) answers until a read
  // past the cache brings the new bytes, which every later read then sees.
  port.put32le(0, 7);
  EXPECT_EQ(twice->GetValue(), 6);
  EXPECT_EQ(v->GetValue(false, true), 7);
  EXPECT_EQ(twice->GetValue(), 14);

  // A write.
  v->SetValue(5);
  EXPECT_EQ(twice->GetValue(), 10);

  // An invalidation.
  port.put32le(0, 9);
  map._InvalidateNodes();
  EXPECT_EQ(twice->GetValue(), 18);

  // A limit imposed by the application.
  EXPECT_EQ(v->GetMax(), 4294967295);
  v->ImposeMax(100);
  EXPECT_EQ(v->GetMax(), 100);

  // A port whose access mode changes (asked at every access, never told).
  EXPECT_EQ(mode->GetValue(), RW);
  port.mode = RO;
  EXPECT_EQ(mode->GetValue(), RO);
}

}  // namespace

// Formulas are compiled on their first evaluation: threads that read the same never-read knives at
// once (each knife's formula through its own Expression) compile each once under the node map's
// lock and all read the right values.
TEST(LazyFormulas, FirstReadsFromSeveralThreadsAgree) {
  std::string x = kHead +
                  "<IntReg Name=\"R\"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>"
                  "<pPort>Device</pPort></IntReg>";
  const int knives = 400;
  for (int i = 0; i < knives; ++i)
    x += "<IntSwissKnife Name=\"" + n("k", i) + "\"><pVariable Name=\"R\">R</pVariable><Expression Name=\"E\">R + " +
         std::to_string(i) + "</Expression><Formula>E * 2</Formula></IntSwissKnife>";
  CNodeMapRef map;
  map._LoadXMLFromString(x + kTail);
  genapi_test::RegisterPort port;
  port.memory[0] = 5;
  map._Connect(&port, "Device");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int j = 0; j < knives; ++j) {
        int i = (j * 7 + t * 101) % knives;
        if (CIntegerPtr(map._GetNode(n("k", i).c_str()))->GetValue() != 2 * (5 + i)) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
