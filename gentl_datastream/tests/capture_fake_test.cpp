// The capture's start and stop on the shared fake producer: the order of starting, the reverse
// undo after a failure at each step, and a stream whose buffers can never be read (the fake
// reports no pixel-format namespace), which must not starve the pool.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "gentl_datastream/ds_capture.h"
#include "log_capture.h"
#include "test_support.h"
#include "test_producer_control.h"

using namespace zentrova;
using ds_test::temp_dir;
using ds_test::wait_for;
using namespace std::chrono_literals;

namespace {

genapi::CNodeMapRef camera_map(bool with_commands) {
    std::string body =
        "<Integer Name=\"Width\"><Value>64</Value></Integer><Integer Name=\"Height\"><Value>48</Value></Integer>"
        "<Enumeration Name=\"PixelFormat\"><EnumEntry Name=\"PixelFormat_Mono8\"><Value>17301505</Value>"
        "<Symbolic>Mono8</Symbolic></EnumEntry><Value>17301505</Value></Enumeration>"
        "<Enumeration Name=\"DeviceTapGeometry\"><EnumEntry Name=\"T_1\"><Value>0</Value>"
        "<Symbolic>Geometry_1X_1Y</Symbolic></EnumEntry><Value>0</Value></Enumeration>";
    if (with_commands)
        body += "<Integer Name=\"Cmd\"><Value>0</Value></Integer>"
                "<Command Name=\"AcquisitionStart\"><pValue>Cmd</pValue><CommandValue>1</CommandValue></Command>"
                "<Command Name=\"AcquisitionStop\"><pValue>Cmd</pValue><CommandValue>1</CommandValue></Command>";
    genapi::CNodeMapRef m("Device");
    m._LoadXMLFromString("<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n" + body +
                         "\n<Port Name=\"Device\"/>\n</RegisterDescription>");
    return m;
}

class CaptureFake : public ::testing::Test {
protected:
    void SetUp() override {
        ctl.reset();
        cti = std::make_shared<zentrova::cti>(TEST_PRODUCER_CTI);
        ASSERT_TRUE(cti->loaded());
        ASSERT_EQ(cti->TLOpen(&tl), 0);
        ASSERT_EQ(cti->TLUpdateInterfaceList(tl, nullptr, 1000), 0);
        char id[256];
        size_t size = sizeof id;
        ASSERT_EQ(cti->TLGetInterfaceID(tl, 0, id, &size), 0);
        ASSERT_EQ(cti->TLOpenInterface(tl, id, &iface), 0);
        ASSERT_EQ(cti->IFUpdateDeviceList(iface, nullptr, 1000), 0);
        size = sizeof id;
        ASSERT_EQ(cti->IFGetDeviceID(iface, 0, id, &size), 0);
        ASSERT_EQ(cti->IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), 0);
        size = sizeof id;
        ASSERT_EQ(cti->DevGetDataStreamID(dev, 0, id, &size), 0);
        ASSERT_EQ(cti->DevOpenDataStream(dev, id, &ds), 0);
    }
    void TearDown() override {
        capture.reset();
        if (ds) cti->DSClose(ds);
        if (dev) cti->DevClose(dev);
        if (iface) cti->IFClose(iface);
        if (tl) cti->TLClose(tl);
        cti.reset();
    }
    void make(bool with_commands = true) {
        genapi::CNodeMapRef empty("Device"), cam = camera_map(with_commands);
        capture = std::make_unique<ds_capture>(cti, ds, node_map_providers{[=] { return empty; }, [=] { return empty; },
                                                                           [=] { return cam; }});
        ASSERT_TRUE(capture->prepare());
    }
    void run_until_stopped() {
        ASSERT_TRUE(capture->start());
        ASSERT_TRUE(wait_for([&] { return !capture->running(); }));
    }

    test_producer::control ctl{TEST_PRODUCER_CTI};
    async_model::cti_ptr cti;
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE ds = nullptr;
    std::unique_ptr<ds_capture> capture;
};

struct undo_case {
    const char* name;
    const char* call;  // the entry point that fails
    int64_t skip;      // passing calls before it fails
    int64_t announced, flushed, started, revoked, unregistered;
};

class CaptureUndo : public CaptureFake, public ::testing::WithParamInterface<undo_case> {};

TEST_P(CaptureUndo, AFailedStartUndoesWhatWasDone) {
    const auto& c = GetParam();
    make();
    ctl.fail_after(c.call, c.skip, GC_ERR_IO, "refused by the test");
    test_log::clear();
    run_until_stopped();
    EXPECT_FALSE(capture->capturing());
    EXPECT_EQ(test_log::count("ERROR", "start capture datastream failed"), 1);
    EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), c.announced);
    EXPECT_EQ(ctl.calls("DSFlushQueue"), c.flushed);
    EXPECT_EQ(ctl.calls("DSStartAcquisition"), c.started);
    EXPECT_EQ(ctl.calls("DSStopAcquisition"), 0);
    EXPECT_EQ(ctl.get("revoked"), c.revoked);
    EXPECT_EQ(ctl.calls("GCUnregisterEvent"), c.unregistered);
}

INSTANTIATE_TEST_SUITE_P(Steps, CaptureUndo,
                         ::testing::Values(undo_case{"register", "GCRegisterEvent", 0, 0, 0, 0, 0, 0},
                                           undo_case{"announce_fourth", "DSAnnounceBuffer", 3, 4, 0, 0, 3, 1},
                                           undo_case{"queue_third", "DSQueueBuffer", 2, 8, 1, 0, 8, 1},
                                           undo_case{"start", "DSStartAcquisition", 0, 8, 1, 1, 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureFake, UnreadableFramesAreCountedAndNeverStarveThePool) {
    make(false);  // no AcquisitionStart on this camera: logged, tolerated
    test_log::clear();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 50 || !capture->running(); }));
    EXPECT_GE(capture->frameCount(), 50u);  // the pool kept going round
    EXPECT_GE(capture->errorCount(), 50u);
    EXPECT_EQ(capture->retainLatest(0), nullptr);  // nothing was ever published
    capture->stop();
    EXPECT_EQ(test_log::count("ERROR", "remote device AcquisitionStart failed"), 1);
    EXPECT_EQ(test_log::count("ERROR", "get BUFFER_INFO_PIXELFORMAT_NAMESPACE failed"), 1);  // once per run
    EXPECT_EQ(ctl.calls("DSStopAcquisition"), 1);
    EXPECT_EQ(ctl.get("revoked"), 8);
    EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 1);
}

TEST_F(CaptureFake, MissingProviderOrEmptyMapsAnswerFalse) {
    capture = std::make_unique<ds_capture>(cti, ds, node_map_providers{});
    EXPECT_FALSE(capture->prepare());
    capture = std::make_unique<ds_capture>(
        cti, ds,
        node_map_providers{[] { return genapi::CNodeMapRef(); }, [] { return genapi::CNodeMapRef(); },
                           []() -> genapi::CNodeMapRef { throw std::runtime_error("no feature tree"); }});
    EXPECT_FALSE(capture->prepare());
    capture = std::make_unique<ds_capture>(cti, ds,
                                           node_map_providers{[] { return genapi::CNodeMapRef(); },
                                                              [] { return genapi::CNodeMapRef(); },
                                                              [] { return genapi::CNodeMapRef(); }});
    ASSERT_TRUE(capture->prepare());
    test_log::clear();
    run_until_stopped();
    EXPECT_EQ(test_log::count("ERROR", "ds capture load cfg failed"), 1);
    EXPECT_EQ(ctl.calls("GCRegisterEvent"), 0);
}

}  // namespace
