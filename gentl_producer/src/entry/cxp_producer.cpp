// cxp_producer.cti: the producer framework on the CoaXPress back end.
#include "backend/cxp/cxp_backend.h"

card_backend& producer_backend() {
  static cxp::cxp_backend backend(
      producer_names{"CxpProducer", "Frame Grabber CoaXPress", TLTypeCXPName, "CXP_PRODUCERlink_TLSystem_1_0_1.xml"});
  return backend;
}
