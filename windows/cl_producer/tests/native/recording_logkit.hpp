// A logkit that records what the producer hands it, for the native tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct logkit_record {
  char level;  // 'D', 'I', 'W', 'E'
  std::string text;
};

// The lines handed over since the last take, oldest first.
std::vector<logkit_record> take_logkit_records();
