// The back end of the framework's own tests: the fake family (fake_family/)
// under the CoaXPress producer's names, its scan finding no card, so a
// module built by hand has no card behind it (every register access fails).
#pragma once

#include "fake_family.h"

class fake_backend : public fake::fake_backend {
 public:
  fake_backend()
      : fake::fake_backend(producer_names{"CxpProducer", "Frame Grabber CoaXPress", TLTypeCXPName,
                                          "CXP_PRODUCERlink_TLSystem_1_0_1.xml"},
                           0) {}
};
