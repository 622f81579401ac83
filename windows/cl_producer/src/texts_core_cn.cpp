// Compiled with -fexec-charset=GB18030: these literals are stored in the GBK code page.
#include "cl_producer/texts_cn.hpp"

namespace clwin::texts {
const char* const kOpenCameraOkCn = "连接 %s 相机成功!\n";
const char* const kOpenCameraFailedCn = "连接 %s 相机失败(%d)!\n";
}  // namespace clwin::texts
