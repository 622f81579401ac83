// fake_producer.cti: the producer framework on the fake family, for the
// contract suite.
#include "fake_family.h"

card_backend& producer_backend() {
  static fake::fake_backend backend(
      producer_names{"FakeProducer", "Frame Grabber Fake", TLTypeCustomName, "CXP_PRODUCERlink_TLSystem_1_0_1.xml"});
  return backend;
}
