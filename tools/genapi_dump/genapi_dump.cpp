// genapi_dump FILE.xml|FILE.zip [REGFILE]
// Prints a GenApi description's feature tree (categories indented) with each feature's type, access
// mode and value, read through a register file: a binary image of the register space (all zero
// when none is given, and beyond its end, which is then said on stderr).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genapi/genapi.h"
#include "library_output.h"
#include "text/text.hpp"

namespace {

// Register space backed by the image; writes stay in memory so nothing on disk changes.
class ImagePort : public genapi::IPort {
 public:
  explicit ImagePort(std::vector<uint8_t> image) : image_(std::move(image)) {}
  genapi::EAccessMode GetAccessMode() const override { return genapi::RW; }
  void Read(void* buffer, int64_t address, int64_t length) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) {
      uint64_t a = static_cast<uint64_t>(address + i);
      auto w = written_.find(a);
      if (w == written_.end() && a >= image_.size()) read_past_end_ = true;
      out[i] = w != written_.end() ? w->second : a < image_.size() ? image_[a] : 0;
    }
  }
  // Whether a register was read beyond the image (shown as 0).
  bool read_past_end() const { return read_past_end_; }
  std::size_t size() const { return image_.size(); }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int64_t i = 0; i < length; ++i) written_[static_cast<uint64_t>(address + i)] = in[i];
  }

 private:
  std::vector<uint8_t> image_;
  std::map<uint64_t, uint8_t> written_;
  bool read_past_end_ = false;
};

std::string type_name(genapi::INode* n) {
  std::string t = genapi::InterfaceTypeName(n->GetPrincipalInterfaceType());
  return t.size() > 1 && t[0] == 'I' ? t.substr(1) : t;
}

std::string value_of(genapi::INode* n) {
  auto* v = dynamic_cast<genapi::IValue*>(n);
  if (!v || n->GetPrincipalInterfaceType() == genapi::intfICommand) return "";
  if (!genapi::IsReadable(n)) return "";
  try {
    std::string s = v->ToString();
    if (auto* f = dynamic_cast<genapi::IFloat*>(n); f && !f->GetUnit().empty()) s += " " + f->GetUnit();
    if (auto* i = dynamic_cast<genapi::IInteger*>(n); i && !i->GetUnit().empty()) s += " " + i->GetUnit();
    return s;
  } catch (const std::exception& e) {
    return std::string("<error: ") +
           (dynamic_cast<const genapi::GenericException*>(&e)
                ? static_cast<const genapi::GenericException&>(e).GetDescription()
                : e.what()) +
           ">";
  }
}

// Two spaces per level; past 32 levels the depth is written out instead, so a deep chain does not
// print a square of spaces.
std::string indent(size_t depth) {
  constexpr size_t kShown = 32;
  if (depth <= kShown) return std::string(depth * 2, ' ');
  return std::string(kShown * 2, ' ') + "(" + std::to_string(depth) + ") ";
}

// Names as the terminal shows them: a control or invisible character escaped, and names that
// would still look alike (a composed and a decomposed letter) with everything outside ASCII
// escaped, so no two nodes read the same and no name can restyle the terminal.
std::map<std::string, std::string> g_shown;

void learn_names(const genapi::NodeList_t& nodes) {
  std::vector<std::string> names;
  names.reserve(nodes.size());
  for (auto* n : nodes) names.push_back(std::string(n->GetName()));
  const std::vector<std::string> shown = txt::shown_apart(names);
  for (size_t i = 0; i < names.size(); ++i) g_shown[names[i]] = shown[i];
}

std::string shown_name(genapi::INode* n) {
  const std::string name(n->GetName());
  const auto it = g_shown.find(name);
  return it != g_shown.end() ? it->second : txt::visible(name);
}

void print_feature(genapi::INode* n, size_t depth) {
  std::string name = indent(depth) + shown_name(n);
  std::cout << name << std::string(name.size() < 40 ? 40 - name.size() : 1, ' ') << type_name(n);
  std::cout << std::string(type_name(n).size() < 12 ? 12 - type_name(n).size() : 1, ' ')
            << genapi::AccessModeName(n->GetAccessMode());
  std::string v = txt::visible(value_of(n));
  if (!v.empty()) std::cout << "  " << v;
  std::cout << "\n";
}

// The tree below `root`, depth first, with a stack of its own: a description may nest its
// categories deeper than the call stack would go. A category met again is printed, not entered.
void print_tree(genapi::INode* root, std::set<genapi::INode*>& seen) {
  std::vector<std::pair<genapi::INode*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    const auto [n, depth] = todo.back();
    todo.pop_back();
    auto* cat = dynamic_cast<genapi::ICategory*>(n);
    if (!cat) {
      print_feature(n, depth);
      continue;
    }
    std::cout << indent(depth) << shown_name(n) << "\n";
    if (!seen.insert(n).second) continue;
    genapi::FeatureList_t features;
    cat->GetFeatures(features);
    for (auto it = features.rbegin(); it != features.rend(); ++it) todo.emplace_back((*it)->GetNode(), depth + 1);
  }
}

bool ends_with_zip(const std::string& s) { return txt::has_extension_ci(s, ".zip"); }

const char* const kUsage =
    "usage: genapi_dump FILE.xml|FILE.zip [REGFILE]\n"
    "Prints a GenApi description's feature tree with each feature's type, access mode and value.\n"
    "  REGFILE: binary image of the register space (all zero when not given)\n";

// A regular file that can be opened; false with the reason on stderr.
bool readable_file(const char* path, const char* what) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    std::cerr << "genapi_dump: cannot open " << what << " " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    std::cerr << "genapi_dump: " << path << " is not a file ("
              << (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") << ")\n";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') {
      std::cerr << "genapi_dump: unknown option " << argv[i] << "\n" << kUsage;
      return 2;
    }
  if (argc < 2 || argc > 3) {
    std::cerr << kUsage;
    return 2;
  }
  if (!readable_file(argv[1], "description") || (argc == 3 && !readable_file(argv[2], "register file"))) return 1;
  std::vector<uint8_t> image;
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::cerr << "genapi_dump: cannot open register file " << argv[2] << "\n";
      return 1;
    }
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  genapi::CNodeMapRef map;
  try {
    if (ends_with_zip(argv[1]))
      map._LoadXMLFromZIPFile(argv[1]);
    else
      map._LoadXMLFromFile(argv[1]);
  } catch (const genapi::GenericException& e) {
    std::cerr << "genapi_dump: " << argv[1] << ": " << e.GetDescription() << "\n";
    return 1;
  }
  ImagePort port(std::move(image));
  // Every port node reads the image, whatever its name; event ports carry event data, not registers.
  genapi::NodeList_t nodes;
  map._GetNodes(nodes);
  for (auto* n : nodes) {
    std::string value, attribute;
    if (n->GetPrincipalInterfaceType() == genapi::intfIPort && !n->GetProperty("EventID", value, attribute))
      map._Connect(&port, n->GetName());
  }
  learn_names(nodes);
  std::cout << txt::visible(std::string(map._Ptr()->GetVendorName())) << " "
            << txt::visible(std::string(map._Ptr()->GetModelName())) << ": " << nodes.size() << " nodes\n";
  std::set<genapi::INode*> seen;
  if (genapi::INode* root = map._GetNode("Root")) {
    print_tree(root, seen);
  } else {
    for (auto* n : nodes)
      if (n->IsFeature() || dynamic_cast<genapi::ICategory*>(n))
        continue;
      else
        print_tree(n, seen);
  }
  // A register file shorter than the registers read: its zeros are not the device's values.
  if (argc == 3 && port.read_past_end())
    std::cerr << "genapi_dump: the register file " << txt::visible(std::string(argv[2])) << " holds " << port.size()
              << " bytes; registers read past its end are shown as 0\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tools::keep_writing_on_closed_output();
  return tools::finish_output("genapi_dump", run(argc, argv));
}
