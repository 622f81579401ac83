// Standard output of a piece of code, through a file (the producer writes with
// printf and fputs, below the C++ streams that GoogleTest's capture sees).
#pragma once

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

template <class Fn>
std::string stdout_of(Fn fn) {
  namespace fs = std::filesystem;
  std::fflush(stdout);
  const fs::path file = fs::temp_directory_path() / ("clw_out_" + std::to_string(GetCurrentProcessId()));
  const int saved = _dup(_fileno(stdout));
  FILE* f = std::fopen(file.string().c_str(), "wb");
  _dup2(_fileno(f), _fileno(stdout));
  fn();
  std::fflush(stdout);
  _dup2(saved, _fileno(stdout));
  _close(saved);
  std::fclose(f);
  std::string text;
  {
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  return text;
}
