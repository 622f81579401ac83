// Compiled with -fexec-charset=GB18030: every literal here is stored as code
// page 936 bytes, the encoding the producer's log and console use.
#include "cl_producer/base.hpp"

namespace clwin::texts {

const char* const kCardsLoadedCn = "### 加载%d张采集卡\n";
const char* const kNoCardCn = "PCIE无法找到采集卡!\n";

}  // namespace clwin::texts
