// GenICam-style exceptions: a bare description plus the source file and line that raised it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace genapi {

class GenericException : public std::exception {
 public:
  GenericException(std::string description, const char* source_file, unsigned int source_line,
                   const char* type_name = "GenericException");
  // The full message: description, exception type, source file and line.
  const char* what() const noexcept override { return what_.c_str(); }
  const char* GetDescription() const noexcept { return description_.c_str(); }
  const char* GetSourceFileName() const noexcept { return source_file_.c_str(); }
  unsigned int GetSourceLine() const noexcept { return source_line_; }
  const char* GetType() const noexcept { return type_.c_str(); }

 private:
  std::string description_;
  std::string source_file_;
  unsigned int source_line_;
  std::string type_;
  std::string what_;
};

#define GENAPI_DECLARE_EXCEPTION(Name)                                                 \
  class Name : public GenericException {                                               \
   public:                                                                             \
    Name(std::string description, const char* source_file, unsigned int source_line)   \
        : GenericException(std::move(description), source_file, source_line, #Name) {} \
  }

GENAPI_DECLARE_EXCEPTION(BadAllocException);
GENAPI_DECLARE_EXCEPTION(InvalidArgumentException);
GENAPI_DECLARE_EXCEPTION(OutOfRangeException);
GENAPI_DECLARE_EXCEPTION(PropertyException);
GENAPI_DECLARE_EXCEPTION(RuntimeException);
GENAPI_DECLARE_EXCEPTION(LogicalErrorException);
GENAPI_DECLARE_EXCEPTION(AccessException);
GENAPI_DECLARE_EXCEPTION(TimeoutException);
GENAPI_DECLARE_EXCEPTION(DynamicCastException);

#undef GENAPI_DECLARE_EXCEPTION

// Throws an exception of the given type carrying this source location.
#define GENAPI_THROW(Type, description) throw ::genapi::Type((description), __FILE__, __LINE__)

}  // namespace genapi
