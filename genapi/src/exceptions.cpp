/*
 * Composes the full exception message once, in the constructor, from description, type and throw
 * site; a null file becomes empty text and a null type "GenericException".
 */
#include "genapi/exceptions.h"

namespace genapi {

GenericException::GenericException(std::string description, const char* source_file, unsigned int source_line,
                                   const char* type_name)
    : description_(std::move(description)),
      source_file_(source_file ? source_file : ""),
      source_line_(source_line),
      type_(type_name ? type_name : "GenericException") {
  what_ = description_ + " : " + type_ + " thrown in file '" + source_file_ + "' line " + std::to_string(source_line_);
}

}  // namespace genapi
