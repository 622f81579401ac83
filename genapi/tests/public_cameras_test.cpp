// Descriptions nobody in this project wrote: the public camera files in GENAPI_CAMERAS_DIR
// (../shared/genicam/cameras beside the repository). Each loads; every readable feature reads over
// a register space in which every 32-bit big-endian word holds 1; and every readable and writable
// Integer and Float enforces the range it reports: Min and Max (on the increment) are written,
// Min-1 and Max+1 are refused, and a range reported empty (Min > Max) takes neither of its ends.
// Skipped, with the reason, where the folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "genapi/genapi.h"

using namespace genapi;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> camera_files() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(GENAPI_CAMERAS_DIR, ec))
    if (e.path().extension() == ".xml") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A sparse register space: written bytes are kept; every other 32-bit big-endian word reads 1, so
// that increments, divisors and selector sizes read from the device are usable.
class WordPort : public IPort {
 public:
  EAccessMode GetAccessMode() const override { return RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
      auto it = written_.find(address + i);
      out[i] = it != written_.end() ? it->second : (address + i) % 4 == 3 ? 1 : 0;
    }
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) written_[address + i] = in[i];
    ++writes;
  }
  size_t writes = 0;

 private:
  std::map<int64_t, uint8_t> written_;
};

struct Camera {
  explicit Camera(const fs::path& file) {
    map._LoadXMLFromFile(file.string());
    map._GetNodes(nodes);
    for (INode* n : nodes)
      if (n->GetPrincipalInterfaceType() == intfIPort) map._Connect(&port, n->GetName());
  }
  CNodeMapRef map;
  WordPort port;
  NodeList_t nodes;
};

TEST(PublicCameras, EachLoadsReadsAndEnforcesTheRangesItReports) {
  auto files = camera_files();
  if (files.empty()) GTEST_SKIP() << "no public camera descriptions in " << GENAPI_CAMERAS_DIR;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::unique_ptr<Camera> cam;
    ASSERT_NO_THROW(cam = std::make_unique<Camera>(file));

    // Reads. A register may hold a value the feature has no name for (an enumeration entry, a
    // boolean's On or Off value): that is refused with its words, and the number still reads.
    size_t readable = 0, as_text = 0;
    for (INode* n : cam->nodes) {
      if (n->GetPrincipalInterfaceType() == intfIPort || !IsReadable(n)) continue;
      ++readable;
      try {
        (void)dynamic_cast<IValue&>(*n).ToString();
        ++as_text;
      } catch (const OutOfRangeException& e) {
        std::string what(e.GetDescription());
        EXPECT_TRUE(what.find("matches no entry") != std::string::npos ||
                    what.find("is neither OnValue") != std::string::npos)
            << n->GetName() << ": " << what;
        if (auto* en = dynamic_cast<IEnumeration*>(n)) {
          EXPECT_NO_THROW((void)en->GetIntValue()) << n->GetName();
        }
      } catch (const GenericException& e) {
        ADD_FAILURE() << n->GetName() << ": " << e.GetDescription();
      }
    }
    EXPECT_GT(readable, cam->nodes.size() / 2);
    EXPECT_GT(as_text, readable * 9 / 10);

    // Ranges: what a slider offers is what a write accepts.
    size_t checked = 0;
    for (INode* n : cam->nodes) {
      if (!IsReadable(n) || !IsWritable(n)) continue;
      auto write = [&](auto* value, auto v) {
        size_t before = cam->port.writes;
        try {
          value->SetValue(v);
          return true;
        } catch (const OutOfRangeException&) {
          EXPECT_EQ(cam->port.writes, before) << n->GetName() << ": a refused write reached the port";
          return false;
        }
      };
      if (n->GetPrincipalInterfaceType() == intfIInteger) {
        CIntegerPtr v(n);
        int64_t min = v->GetMin(), max = v->GetMax(), inc = v->GetInc(), old = v->GetValue();
        ASSERT_GT(inc, 0) << n->GetName();
        ++checked;
        if (min > max) {
          EXPECT_FALSE(write(v.operator->(), min)) << n->GetName() << " empty range, Min " << min;
          EXPECT_FALSE(write(v.operator->(), max)) << n->GetName() << " empty range, Max " << max;
          continue;
        }
        int64_t top = max - static_cast<int64_t>((static_cast<uint64_t>(max) - static_cast<uint64_t>(min)) %
                                                 static_cast<uint64_t>(inc));
        EXPECT_TRUE(write(v.operator->(), min)) << n->GetName() << " Min " << min;
        EXPECT_TRUE(write(v.operator->(), top)) << n->GetName() << " Max " << top;
        if (min != INT64_MIN) {
          EXPECT_FALSE(write(v.operator->(), min - 1)) << n->GetName() << " Min-1";
        }
        if (max != INT64_MAX) {
          EXPECT_FALSE(write(v.operator->(), max + 1)) << n->GetName() << " Max+1";
        }
        v->SetValue(old, false);
      } else if (n->GetPrincipalInterfaceType() == intfIFloat) {
        CFloatPtr v(n);
        double min = v->GetMin(), max = v->GetMax(), old = v->GetValue();
        ++checked;
        if (min > max) {
          EXPECT_FALSE(write(v.operator->(), min)) << n->GetName() << " empty range, Min " << min;
          EXPECT_FALSE(write(v.operator->(), max)) << n->GetName() << " empty range, Max " << max;
          continue;
        }
        EXPECT_TRUE(write(v.operator->(), min)) << n->GetName() << " Min " << min;
        EXPECT_TRUE(write(v.operator->(), max)) << n->GetName() << " Max " << max;
        double below = min - std::max(1.0, std::fabs(min) * 1e-6), above = max + std::max(1.0, std::fabs(max) * 1e-6);
        if (std::isfinite(below) && below < min) {
          EXPECT_FALSE(write(v.operator->(), below)) << n->GetName() << " below Min";
        }
        if (std::isfinite(above) && above > max) {
          EXPECT_FALSE(write(v.operator->(), above)) << n->GetName() << " above Max";
        }
        v->SetValue(old, false);
      }
    }
    EXPECT_GT(checked, 50u);
  }
}

}  // namespace
