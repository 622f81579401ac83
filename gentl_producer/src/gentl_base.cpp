/*
 * Logs the address of an interface record when it is opened or closed, and returns 0 both times.
 */
#include "gentl_base.h"

#include "zt_log.h"

int print_interface_info_open(const void* record) {
  ZT_LOG_INFO("init_interface_info_ex:{}", record);
  return 0;
}

int print_interface_info_close(const void* record) {
  ZT_LOG_INFO("close_interface_info:{}", record);
  return 0;
}
