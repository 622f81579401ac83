// Selectors (pSelected, pIndex, ValueIndexed), node callbacks and their order, invalidation,
// the outside-lock callbacks, and event data delivered through the generic event adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "register_port.h"

using namespace genapi;
using genapi_test::Access;
using genapi_test::le32;
using genapi_test::RegisterPort;

namespace {

// Checks how a change in one node spreads to others: through selectors, callbacks, invalidation,
// events, error nodes and polling. Tests on this fixture each get a freshly loaded map and an
// empty port, so neither values nor callbacks carry over; two further tests load their own short
// descriptions. The usual path is to place bytes in the port's memory, change a feature, and then
// look at values, the port log or the callbacks that ran. Memory changed directly is not announced
// to the map, which is what exposes values kept too long.
class Selectors : public ::testing::Test {
 protected:
  void SetUp() override {
    map._LoadXMLFromFile(genapi_test::fixture_path("all_nodes.xml"));
    ASSERT_TRUE(map._Connect(&port, "Device"));
  }
  CNodeMapRef map;
  RegisterPort port;
};

TEST_F(Selectors, IndexedRegisterFollowsTheSelector) {
  // One 4-byte slot per selector entry: All reads 0x200, Red 0x204 and Blue 0x208.
  port.put32le(0x200, 11);
  port.put32le(0x204, 22);
  port.put32le(0x208, 33);
  CEnumerationPtr sel = map._GetNode("GainSelector");
  CIntegerPtr gain = map._GetNode("SelGain");
  EXPECT_EQ(gain->GetValue(), 11);
  sel->FromString("Red");
  // Nothing wrote the gain itself, so a new value here shows that changing the selector also
  // dropped the gain read before.
  EXPECT_EQ(gain->GetValue(), 22);
  sel->FromString("Blue");
  EXPECT_EQ(gain->GetValue(), 33);
  // Clears the traffic of the selections and reads, so the next check can demand a single write
  // and nothing else.
  port.log.clear();
  gain->SetValue(44);
  EXPECT_EQ(port.log, (std::vector<Access>{{'W', 0x208, 4, le32(44)}}));
  sel->FromString("All");
  EXPECT_EQ(gain->GetValue(), 11);

  CSelectorPtr s = map._GetNode("GainSelector");
  EXPECT_TRUE(s->IsSelector());
  FeatureList_t f;
  s->GetSelectedFeatures(f);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]->GetNode()->GetName(), "SelGain");
  // The list still holds one entry from the call above; a size of 1 afterwards shows that it is
  // refilled and not appended to.
  CSelectorPtr(map._GetNode("SelGain"))->GetSelectingFeatures(f);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]->GetNode()->GetName(), "GainSelector");
  EXPECT_FALSE(CSelectorPtr(map._GetNode("SelGain"))->IsSelector());
}

TEST_F(Selectors, ValueIndexedEntriesAndDefault) {
  CIntegerPtr idx = map._GetNode("LutIndex");
  CIntegerPtr value = map._GetNode("LutValue");
  // Index 0 is a constant entry, index 1 is backed by the register at 0x1F0, and index 3 has no
  // entry and gets the default 99.
  EXPECT_EQ(value->GetValue(), 10);
  value->SetValue(12);
  EXPECT_TRUE(port.log.empty()) << "a constant entry lives in the node map";
  idx->SetValue(1);
  port.put32le(0x1F0, 77);
  EXPECT_EQ(value->GetValue(), 77);
  EXPECT_EQ(port.log.back(), (Access{'R', 0x1F0, 4, le32(77)}));
  idx->SetValue(3);
  EXPECT_EQ(value->GetValue(), 99);
  idx->SetValue(0);
  // Back at index 0 the 12 written earlier is still there, so the write changed that entry and not
  // the default or the register.
  EXPECT_EQ(value->GetValue(), 12);
}

TEST_F(Selectors, CallbacksFireForTheChangedNodeThenItsDependents) {
  std::vector<std::string> order;
  std::vector<CallbackHandleType> handles;
  // PayloadSize is registered first yet fires after Width, so registration order does not decide.
  // Height does not depend on Width and is there to show that unrelated nodes stay silent.
  for (const char* n : {"PayloadSize", "InvalidatedValue", "Width", "WidthReg", "Height"}) {
    handles.push_back(Register(map._GetNode(n), [&order](INode* node) { order.push_back(node->GetName()); }));
  }
  CIntegerPtr(map._GetNode("Width"))->SetValue(320);
  // A write ends in the register, so WidthReg is reported first, then Width, then what depends on
  // it.
  EXPECT_EQ(order, (std::vector<std::string>{"WidthReg", "Width", "InvalidatedValue", "PayloadSize"}));
  order.clear();
  map._GetNode("Width")->InvalidateNode();
  // Invalidation starts at the node it was called on, so Width now comes before its register.
  EXPECT_EQ(order, (std::vector<std::string>{"Width", "WidthReg", "PayloadSize", "InvalidatedValue"}));
  order.clear();
  // The handles returned at registration are what removes the callbacks; the write that follows
  // must then add no names.
  for (auto h : handles) EXPECT_TRUE(Deregister(h));
  CIntegerPtr(map._GetNode("Width"))->SetValue(336);
  EXPECT_TRUE(order.empty());
}

TEST_F(Selectors, SelectorChangeNotifiesSelectedFeatures) {
  int calls = 0;
  Register(map._GetNode("SelGain"), [&](INode*) { ++calls; });
  CEnumerationPtr(map._GetNode("GainSelector"))->FromString("Red");
  // Only a lower bound: the selected feature has to be notified, but the number of notifications
  // is left open.
  EXPECT_GE(calls, 1);
}

TEST_F(Selectors, InvalidationReachesReadersOfAvailability) {
  int calls = 0;
  Register(map._GetNode("PixelFormat"), [&](INode*) { ++calls; });
  // No value is written; invalidating a register that an entry's availability depends on is
  // enough, and it must fire the callback just once.
  map._GetNode("SensorTypeReg")->InvalidateNode();
  EXPECT_EQ(calls, 1) << "entry availability changes reach the enumeration";
  calls = 0;
  map._InvalidateNodes();
  EXPECT_EQ(calls, 1);
}

TEST_F(Selectors, MemberCallbacksAndOutsideLockCallbacks) {
  struct Watcher {
    int hits = 0;
    void on_change(INode*) { ++hits; }
  } watcher;
  Register(map._GetNode("Height"), watcher, &Watcher::on_change);

  // The starting -1 tells a callback that never ran from one that found the lock free (0) or taken
  // (1).
  std::atomic<int> inside_locked{-1}, outside_locked{-1};
  auto probe = [&](std::atomic<int>& out) {
    // The lock is tried from a second thread because the callback's own thread may be the holder
    // and could not tell.
    std::thread t([&] {
      CLock& lock = map._Ptr()->GetLock();
      // It has to be a try: the callback waits in join() while the map may be locked, so a
      // blocking lock here would never return.
      bool got = lock.TryLock();
      if (got) lock.Unlock();
      out = got ? 0 : 1;
    });
    t.join();
  };
  Register(
      map._GetNode("Height"), [&](INode*) { probe(inside_locked); }, cbPostInsideLock);
  Register(
      map._GetNode("Height"), [&](INode*) { probe(outside_locked); }, cbPostOutsideLock);
  // One write triggers all three callbacks; each probe has finished by the time SetValue returns.
  CIntegerPtr(map._GetNode("Height"))->SetValue(100);
  EXPECT_EQ(watcher.hits, 1);
  EXPECT_EQ(inside_locked.load(), 1) << "inside-lock callbacks run while the node map is locked";
  EXPECT_EQ(outside_locked.load(), 0) << "outside-lock callbacks run after the lock is released";
}

TEST_F(Selectors, CallbackThatThrowsDoesNotUndoTheWrite) {
  // The callback runs once the value has been written, so its exception must neither reach the
  // writer nor roll the value back.
  Register(map._GetNode("Height"), [](INode*) { throw std::runtime_error("observer failed"); });
  EXPECT_NO_THROW(CIntegerPtr(map._GetNode("Height"))->SetValue(100));
  EXPECT_EQ(CIntegerPtr(map._GetNode("Height"))->GetValue(), 100);
}

TEST_F(Selectors, EventDataReachesEventPortFeatures) {
  CIntegerPtr ts = map._GetNode("EventTimestamp");
  EXPECT_EQ(ts->GetAccessMode(), NA) << "no event yet";
  int calls = 0;
  Register(map._GetNode("EventTimestamp"), [&](INode*) { ++calls; });
  CEventAdapterGeneric adapter(map._Ptr());
  // The bytes run from lowest to highest, so the 8-byte feature reads them as 0x0102030405060708.
  uint8_t data[8] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  adapter.DeliverMessage(data, sizeof data, 0x1234);
  EXPECT_EQ(calls, 0) << "another event id";
  adapter.DeliverMessage(data, sizeof data, 0x9001);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ts->GetAccessMode(), RO);
  EXPECT_EQ(ts->GetValue(), 0x0102030405060708);
  uint8_t short_data[4] = {1, 2, 3, 4};
  // The event id matches, but 4 bytes cannot fill an 8-byte feature. The read has to fail instead
  // of returning the timestamp of the earlier event.
  adapter.DeliverMessage(short_data, sizeof short_data, 0x9001);
  EXPECT_THROW(ts->GetValue(), AccessException) << "the payload is too short for the feature";
  EXPECT_TRUE(port.log.empty()) << "event features never touch the device port";
}

// The map is not told when the device resets the register from 1 to 0. If the written 1 were kept
// as the current value, ToString would still say Load, so reading Idle proves a fresh read.
TEST(SelfClearing, EntryValueIsReadBackFromTheDevice) {
  CNodeMapRef map;
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
      <Enumeration Name="UserSetLoad">
        <EnumEntry Name="Idle"><Value>0</Value></EnumEntry>
        <EnumEntry Name="Load"><Value>1</Value><IsSelfClearing>Yes</IsSelfClearing></EnumEntry>
        <pValue>LoadReg</pValue>
      </Enumeration>
      <IntReg Name="LoadReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
        <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <Port Name="Device"/></RegisterDescription>)");
  RegisterPort port;
  map._Connect(&port, "Device");
  CEnumerationPtr e = map._GetNode("UserSetLoad");
  EXPECT_TRUE(e->GetEntryByName("Load")->IsSelfClearing());
  e->FromString("Load");
  port.put32le(0x10, 0);  // the device has done it
  EXPECT_EQ(e->ToString(), "Idle");
}

TEST(DeviceErrors, ErrorEnumerationIsCheckedAfterWritesAndPollingCanBeBlocked) {
  CNodeMapRef map;
  map._LoadXMLFromString(R"(<RegisterDescription ModelName="M" VendorName="V">
      <Integer Name="X"><pError>Err</pError><pValue>XReg</pValue></Integer>
      <IntReg Name="XReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
        <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <Enumeration Name="Err">
        <EnumEntry Name="NoError"><Value>0</Value></EnumEntry>
        <EnumEntry Name="Rejected"><Description>Value rejected</Description><Value>3</Value></EnumEntry>
        <pValue>ErrReg</pValue>
      </Enumeration>
      <IntReg Name="ErrReg"><Address>0x4</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
        <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <Integer Name="Block"><Value>1</Value></Integer>
      <IntReg Name="Polled"><pBlockPolling>Block</pBlockPolling><Address>0x8</Address><Length>4</Length>
        <AccessMode>RO</AccessMode><pPort>Device</pPort><PollingTime>10</PollingTime>
        <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
      <Port Name="Device"/></RegisterDescription>)");
  RegisterPort port;
  map._Connect(&port, "Device");
  CIntegerPtr x = map._GetNode("X");
  // The error register holds 0, so this write passes the check that pError asks for.
  x->SetValue(5);
  // The device now reports error 3. The next write must read the register again, since the 0 seen
  // after the first write would hide it.
  port.put32le(0x4, 3);
  try {
    x->SetValue(6);
    ADD_FAILURE() << "error not reported";
  } catch (const RuntimeException& e) {
    // The message has to carry both the entry's name and its description.
    EXPECT_NE(std::string(e.GetDescription()).find("Rejected (Value rejected)"), std::string::npos)
        << e.GetDescription();
  }

  CIntegerPtr polled = map._GetNode("Polled");
  // This read leaves 0 in the map, so the 7 placed next stays unseen until polling drops the old
  // value.
  EXPECT_EQ(polled->GetValue(), 0);
  port.put32le(0x8, 7);
  // 20 exceeds the PollingTime of 10, so the node is due and only the Block value of 1 holds it
  // back.
  map._Poll(20);
  EXPECT_EQ(polled->GetValue(), 0) << "polling blocked";
  // With Block at 0, the same poll makes the node read the device again.
  CIntegerPtr(map._GetNode("Block"))->SetValue(0);
  map._Poll(20);
  EXPECT_EQ(polled->GetValue(), 7);
}

TEST_F(Selectors, ConcurrentReadersAndWritersShareOneLock) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Values run from 16 to 1600 in steps of 16, so a width that is not a multiple of 16 can only
    // be a half-finished or mixed-up read.
    for (int i = 0; i < 500; ++i) CIntegerPtr(map._GetNode("Width"))->SetValue(16 * (1 + i % 100));
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      // PayloadSize depends on Width, so reading it crosses nodes that the writer is changing. Its
      // value is not checked; the read only has to succeed.
      int64_t v = CIntegerPtr(map._GetNode("PayloadSize"))->GetValue();
      (void)v;
      int64_t w = CIntegerPtr(map._GetNode("Width"))->GetValue();
      EXPECT_EQ(w % 16, 0);
    }
  });
  writer.join();
  reader.join();
}

}  // namespace
