// The display's buffer handle: ownership and release, and the level and crop it picks.
#include <gtest/gtest.h>

#include <QRectF>

#include <opencv2/core.hpp>

#include <vector>

#include "ds_ebuf.h"

using zentrova::ds_ebuf;
using zentrova::ds_pp_buffer;

namespace {

// Exercises ds_ebuf over hand-built ds_pp_buffer pyramids, with a counter as the context of the
// release callback. The counter stores released pointers in order, so a test can tell which buffer
// came back and when. One test walks handles through release, reset, take, move and destruction.
// The table test calls mat with a view rectangle, a zoom and a size limit, then checks the level
// chosen, the crop and the rectangle written back. The last one asks a handle that holds nothing.
struct counter {
  std::vector<const ds_pp_buffer*> released;
  static void cb(void* ctx, const ds_pp_buffer* b) { static_cast<counter*>(ctx)->released.push_back(b); }
};

// mipmaps[i] gets sizes[i], so a table row's level indexes its own size list. Every level has its
// own allocation, which lets a data pointer identify the level it belongs to.
ds_pp_buffer levels(std::vector<cv::Size> sizes) {
  ds_pp_buffer b;
  for (const cv::Size& s : sizes) b.mipmaps.emplace_back(s, CV_8UC1, cv::Scalar(0));
  return b;
}

// Absolute tolerance, because expected values such as 1.0 / 0.6 have no exact double.
bool same_rect(const QRectF& a, const QRectF& b) {
  return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9 && std::abs(a.width() - b.width()) < 1e-9 &&
         std::abs(a.height() - b.height()) < 1e-9;
}

}  // namespace

TEST(Ebuf, ReleaseResetTakeGiveEachBufferBackOnce) {
  counter c;
  // Declared before the handles and so destroyed after them: a handle's destructor may still call
  // back with these pointers.
  ds_pp_buffer b1 = levels({{4, 4}}), b2 = levels({{4, 4}});
  ds_ebuf e;
  EXPECT_TRUE(e.empty());
  e.release();  // nothing held: nothing called
  EXPECT_TRUE(c.released.empty());

  e.reset(&b1, &counter::cb, &c);
  EXPECT_FALSE(e.empty());
  EXPECT_EQ(e.width(), 4);
  // Reset on a handle that holds a buffer gives the old one back, here b1, before the test goes on
  // with b2.
  e.reset(&b2, &counter::cb, &c);
  ASSERT_EQ(c.released.size(), 1u);
  EXPECT_EQ(c.released[0], &b1);

  ds_ebuf other;
  // Ownership moves without a callback: e becomes empty and the released count stays at 1.
  other.take(e);
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(other.buffer(), &b2);
  EXPECT_EQ(c.released.size(), 1u);

  ds_ebuf moved(std::move(other));
  // Reading the moved-from handle is deliberate. If it still held b2, its destructor would give b2
  // back a second time.
  EXPECT_TRUE(other.empty());
  moved.release();
  moved.release();
  ASSERT_EQ(c.released.size(), 2u);
  EXPECT_EQ(c.released[1], &b2);

  {
    // Leaving the scope is the only release here, so the third entry comes from the destructor.
    ds_ebuf dropped;
    dropped.reset(&b1, &counter::cb, &c);
  }
  ASSERT_EQ(c.released.size(), 3u);
  EXPECT_EQ(c.released[2], &b1);
}

TEST(Ebuf, LevelAndCropTable) {
  struct row {
    const char* what;
    std::vector<cv::Size> sizes;
    int limit;
    // Picks the level by its scale against level 0. With a second level of half size, 0.4 is under
    // 0.5 and takes level 1, while 0.6 needs level 0.
    double zoom;
    QRectF vroi, roi_in;
    int level;      // level the result is a view of
    // The view rectangle scaled to the level: x 0.25 and width 0.5 of 20000 columns give 5000 and
    // 10000.
    cv::Rect crop;  // inside that level
    // roi_in expressed in units of the crop. For a crop at 0.25 with width 0.5, x is (0 - 0.25) /
    // 0.5 = -0.5 and the width is 1 / 0.5 = 2.
    QRectF roi_out;
  } rows[] = {
      {"fits: whole at any zoom",
       {{4000, 3000}},
       16384,
       8.0,
       {0.2, 0.2, 0.3, 0.3},
       {0, 0, 1, 1},
       0,
       {0, 0, 4000, 3000},
       {0, 0, 1, 1}},
      {"fits: whole when small",
       {{4000, 3000}},
       16384,
       0.01,
       {0, 0, 1, 1},
       {0, 0, 1, 1},
       0,
       {0, 0, 4000, 3000},
       {0, 0, 1, 1}},
      {"zoom 0.4: coarser level whole",
       {{20000, 1000}, {10000, 500}},
       16384,
       0.4,
       {0, 0, 1, 1},
       {0, 0, 1, 1},
       1,
       {0, 0, 10000, 500},
       {0, 0, 1, 1}},
      {"zoom 0.6: full level cropped",
       {{20000, 1000}, {10000, 500}},
       16384,
       0.6,
       {0.25, 0, 0.5, 1},
       {0, 0, 1, 1},
       0,
       {5000, 0, 10000, 1000},
       {-0.5, 0, 2, 1}},
      {"crop above the limit: next coarser level",
       {{20000, 1000}, {10000, 500}},
       16384,
       0.6,
       {0, 0, 1, 1},
       {0, 0, 1, 1},
       1,
       {0, 0, 10000, 500},
       {0, 0, 1, 1}},
      {"four levels: third cropped",
       {{20000, 1000}, {10000, 500}, {5000, 250}, {2500, 125}},
       4096,
       0.2,
       {0, 0, 0.5, 1},
       {0, 0, 1, 1},
       2,
       {0, 0, 2500, 250},
       {0, 0, 2, 1}},
      {"four levels: last whole",
       {{20000, 1000}, {10000, 500}, {5000, 250}, {2500, 125}},
       4096,
       0.1,
       {0, 0, 0.5, 1},
       {0, 0, 1, 1},
       3,
       {0, 0, 2500, 125},
       {0, 0, 1, 1}},
      // x 2.5 and width 2.5 round to 3 + 3 on 5 columns: kept inside, texture follows the crop
      {"rounding kept inside",
       {{5, 5}, {2, 2}},
       4,
       1.0,
       {0.5, 0, 0.5, 0.6},
       {0, 0, 1, 1},
       0,
       {3, 0, 2, 3},
       {-1.5, 0, 2.5, 1.0 / 0.6}},
      {"no coarser level: crop cut to the limit",
       {{20000, 1000}},
       4096,
       1.0,
       {0, 0, 1, 1},
       {0, 0, 1, 1},
       0,
       {0, 0, 4096, 1000},
       {0, 0, 20000.0 / 4096, 1}},
      {"outside region clamped",
       {{20000, 1000}, {10000, 500}},
       16384,
       0.6,
       {1.5, -1, 3, 3},
       {0, 0, 1, 1},
       0,
       {19999, 0, 1, 1000},
       {-19999, 0, 20000, 1}},
      {"limit not known: 4096",
       {{20000, 1000}, {10000, 500}, {5000, 250}, {2500, 125}},
       0,
       0.1,
       {0, 0, 1, 1},
       {0, 0, 1, 1},
       3,
       {0, 0, 2500, 125},
       {0, 0, 1, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    counter c;
    ds_pp_buffer b = levels(r.sizes);
    ds_ebuf e;
    e.reset(&b, &counter::cb, &c);
    // mat rewrites this rectangle in place, so it works on a copy of the const row.
    QRectF roi = r.roi_in;
    const cv::Mat m = e.mat(r.vroi, roi, r.zoom, r.limit);
    const cv::Mat& lvl = b.mipmaps[static_cast<size_t>(r.level)];
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.cols, r.crop.width);
    EXPECT_EQ(m.rows, r.crop.height);
    // Equal addresses prove that the result shares the level's pixels instead of copying them.
    // Adding crop.x directly works because a CV_8UC1 column is one byte.
    EXPECT_EQ(m.data, lvl.ptr<uint8_t>(r.crop.y) + r.crop.x) << "not a view of the expected level";
    EXPECT_LE(m.cols, r.limit > 0 ? r.limit : 4096);
    EXPECT_TRUE(same_rect(roi, r.roi_out)) << roi.x() << " " << roi.y() << " " << roi.width() << " " << roi.height();
    EXPECT_FALSE(e.empty());  // mat leaves the handle as it was
    e.release();
  }
}

TEST(Ebuf, EmptyHandleGivesAnEmptyMatrix) {
  ds_ebuf e;
  QRectF roi(0, 0, 1, 1);
  EXPECT_TRUE(e.mat({0, 0, 1, 1}, roi, 1.0, 4096).empty());
  // With nothing to show, the caller's rectangle is left untouched.
  EXPECT_EQ(roi, QRectF(0, 0, 1, 1));
}
