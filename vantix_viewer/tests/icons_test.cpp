/*
 * Checks the icon theme on two sides: a parameterized test takes each listed name through theme
 * lookup and rendering, and a plain test counts the resource folder's entries so that a file
 * missing from the list shows up too. Both need the application object and the style setup that
 * main runs before the tests start.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include "vv_qml/viewer_qml.h"

namespace {

// Counts pixels with alpha of 129 or more, so faint antialiased edges don't count as drawn.
int opaque_pixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += qAlpha(img.pixel(x, y)) > 128;
  return n;
}

// Must match the file names in the resource folder without ".svg". A new icon needs an entry here
// and a higher count in the IconTheme test.
const char* const names[] = {"app",
                             "autoExpand",
                             "bufPreview",
                             "capture",
                             "center_focus_strong",
                             "center_focus_weak",
                             "close",
                             "comboStreamer",
                             "continuousCapture",
                             "crumb-separator",
                             "description",
                             "displayRatio",
                             "doubleArrowRight",
                             "featureList",
                             "file",
                             "filter_center_focus",
                             "focus",
                             "folder",
                             "help",
                             "histogram",
                             "language",
                             "maximize",
                             "menu_file",
                             "message",
                             "minimize",
                             "minus",
                             "moduleList",
                             "pause",
                             "pci-card",
                             "play",
                             "plus",
                             "record",
                             "refresh",
                             "resume",
                             "sample",
                             "setting",
                             "singleStreamer",
                             "statistics",
                             "stop",
                             "timeShareStrobing",
                             "toolbox",
                             "uplevel",
                             "window"};

class ThemeIcon : public ::testing::TestWithParam<const char*> {};

// Every icon of the theme comes from our resources and draws something, yet leaves most of its
// square transparent (a single-colour glyph the controls can tint).
TEST_P(ThemeIcon, ResolvesToADrawnGlyph) {
  const QString name = QString::fromLatin1(GetParam());
  // Asserted first, so a missing file is told apart from a failed theme lookup.
  ASSERT_TRUE(QFile::exists(":/icons/default/scalable/" + name + ".svg"));
  const QIcon icon = QIcon::fromTheme(name);
  ASSERT_FALSE(icon.isNull()) << GetParam();
  const QImage img = icon.pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(img.isNull());
  // A theme lookup can fall back to another theme's icon of that name and still be non-null.
  // Rendering our own file at the same size and format and comparing pixels rules that out.
  const QImage own = QIcon(":/icons/default/scalable/" + name + ".svg")
                         .pixmap(24, 24)
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(img, own) << GetParam() << " comes from another theme";
  const int drawn = opaque_pixels(img);
  // For a 24x24 image, 576 pixels, 5 to 431 must be drawn: fewer is a blank icon, more a filled
  // square.
  EXPECT_GT(drawn, 4) << GetParam();
  EXPECT_LT(drawn, img.width() * img.height() * 3 / 4) << GetParam();
}
INSTANTIATE_TEST_SUITE_P(All43, ThemeIcon, ::testing::ValuesIn(names));

TEST(IconTheme, HoldsExactlyTheFortyThreeIconsAndTheLogo) {
  int count = 0;
  // Counts the folder's own entries without descending into subfolders.
  for (QDirIterator it(":/icons/default/scalable"); it.hasNext(); it.next()) ++count;
  EXPECT_EQ(count, 43);
  EXPECT_EQ(QIcon::themeName(), "default");
  EXPECT_FALSE(QIcon(":/pics/logo.svg").pixmap(64, 64).isNull());
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the application object, which picks its platform plugin on construction. A
  // platform already set in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  zentrova::setup_viewer_style();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
