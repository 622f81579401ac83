#pragma once

#include <cstdint>
#include <string>

namespace ftxui {

// A terminal colour: the terminal's default, one of the 16 named colours, an
// entry of the 256-colour palette, or a true colour.
class Color {
 public:
  enum Palette1 : std::uint8_t {
    Default
  };
  enum Palette16 : std::uint8_t {
    Black = 0,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    GrayLight,
    GrayDark,
    RedLight,
    GreenLight,
    YellowLight,
    BlueLight,
    MagentaLight,
    CyanLight,
    White,
  };
  // Any of the 256 palette entries, e.g. Color::Palette256(236) for a dark grey.
  enum Palette256 : std::uint8_t {
    Grey11 = 234,
    Grey15 = 235,
    Grey19 = 236,
    Grey23 = 237
  };

  Color() = default;
  Color(Palette1) {}
  Color(Palette16 index) : type_(Type::Palette16), index_(index) {}
  Color(Palette256 index) : type_(Type::Palette256), index_(index) {}
  static Color RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b);

  // SGR parameters selecting this colour ("31", "48;5;236", "39").
  std::string Print(bool is_background) const;
  bool IsDefault() const { return type_ == Type::Default; }
  bool operator==(const Color&) const = default;

 private:
  enum class Type : std::uint8_t {
    Default,
    Palette16,
    Palette256,
    TrueColor
  };
  Type type_ = Type::Default;
  std::uint8_t index_ = 0;
  std::uint8_t r_ = 0, g_ = 0, b_ = 0;
};

}  // namespace ftxui
