// cl_producer.cti: the producer framework on the Camera Link back end.
#include "backend/cl/cl_backend.h"

card_backend& producer_backend() {
  static cl::cl_backend backend(
      producer_names{"ClProducer", "Frame Grabber Camera Link", TLTypeCLName, "CL_PRODUCER_TLSystem_1_0_1.xml"});
  return backend;
}
