// The scenario's JSON objects as card.hpp holds them.
#include <nlohmann/json.hpp>

#include "emu/card.hpp"

namespace emu {

json_object::json_object() : j_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
json_object::json_object(const nlohmann::ordered_json& j) : j_(std::make_unique<nlohmann::ordered_json>(j)) {}
// Copies the document itself, so two objects do not share one.
json_object::json_object(const json_object& other) : json_object(*other.j_) {}
json_object& json_object::operator=(const json_object& other) {
  // Assigns into the existing document, so references handed out earlier stay attached to this
  // object and see the new content.
  if (this != &other) *j_ = *other.j_;
  return *this;
}
json_object::~json_object() = default;

const nlohmann::ordered_json& json_object::operator*() const { return *j_; }
const nlohmann::ordered_json* json_object::operator->() const { return j_.get(); }
json_object::operator const nlohmann::ordered_json&() const { return *j_; }
bool json_object::contains(std::string_view key) const { return j_->contains(key); }
// at() throws for a missing key, where the library's const operator[] has undefined behaviour, so
// optional fields need contains() first.
const nlohmann::ordered_json& json_object::operator[](std::string_view key) const { return j_->at(key); }

}  // namespace emu
