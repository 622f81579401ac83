// The older viewer's benchmarks on the emulated card: the first stream of the first device of the
// first interface, opened through the producer loader's table as the viewer's module tree opens it,
// closed again in reverse.
#pragma once

#include "zt_cti_loader.h"

namespace bench_support {

struct legacy_modules {
  TL_HANDLE tl = nullptr;
  IF_HANDLE intf = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE camera = nullptr;
  DS_HANDLE ds = nullptr;
  bool open() {
    char id[256];
    size_t size = sizeof id;
    bool8_t changed = 0;
    if (zt_cti::TLOpen(&tl) < 0) return false;
    zt_cti::TLUpdateInterfaceList(tl, &changed, 1000);
    if (zt_cti::TLGetInterfaceID(tl, 0, id, &size) < 0 || zt_cti::TLOpenInterface(tl, id, &intf) < 0) return false;
    zt_cti::IFUpdateDeviceList(intf, &changed, 1000);
    size = sizeof id;
    if (zt_cti::IFGetDeviceID(intf, 0, id, &size) < 0 ||
        zt_cti::IFOpenDevice(intf, id, DEVICE_ACCESS_CONTROL, &dev) < 0 || zt_cti::DevGetPort(dev, &camera) < 0)
      return false;
    size = sizeof id;
    return zt_cti::DevGetDataStreamID(dev, 0, id, &size) >= 0 && zt_cti::DevOpenDataStream(dev, id, &ds) >= 0;
  }
  ~legacy_modules() {
    if (ds) zt_cti::DSClose(ds);
    if (dev) zt_cti::DevClose(dev);
    if (intf) zt_cti::IFClose(intf);
    if (tl) zt_cti::TLClose(tl);
  }
};

}  // namespace bench_support
