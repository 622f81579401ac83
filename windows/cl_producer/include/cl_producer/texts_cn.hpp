// Code-page-936 texts of the producer core (texts_core_cn.cpp).
#pragma once

namespace clwin::texts {
extern const char* const kOpenCameraOkCn;      // "连接 %s 相机成功!\n"
extern const char* const kOpenCameraFailedCn;  // "连接 %s 相机失败(%d)!\n"
}  // namespace clwin::texts
