/*
 * Loads a module's GenApi description into a node map and connects the map to the port.
 * load_description drives the rest: it reads the port URL, splits it into file, address and
 * length, reads that many bytes from the port, parses them, and connects under the port name. What
 * the producer delivers is checked before the next step uses it. For zipped descriptions a copy is
 * also saved in a folder that belongs to this user alone.
 */
#include "gentl_xml/xml_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string_view>
#include <vector>

#include <fileout/fileout.hpp>
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using zentrova::app_logger;

// Needs at least one byte plus a closing zero, and stops at the first zero. A byte outside 32 to
// 126 cuts the text there: 'a', 'b', 7, 'c', 0 gives "ab".
std::string url_text(const unsigned char* bytes, std::size_t size) {
  if (!bytes || size < 2 || bytes[size - 1] != 0) return {};
  std::string url;
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
    if (bytes[i] < 32 || bytes[i] > 126) {
      LOG_WARNING(app_logger(), "url contains invisible char {:#X}", static_cast<unsigned>(bytes[i]));
      break;
    }
    url.push_back(static_cast<char>(bytes[i]));
  }
  return url;
}

// Shifts in four bits per digit: "1F" gives 1 * 16 + 15 = 31. Leading zeros do not count toward
// the limit of 16 digits, which is what 64 bits hold. Empty, longer or non-hex text gives 0, which
// load_description refuses as a length.
std::uint64_t parse_hex64(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 16) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return 0;
    value = value << 4 | static_cast<std::uint64_t>(d);
  }
  return value;
}

std::optional<port_url> parse_port_url(const std::string& url) {
  static const std::regex re(
      R"([Ll]ocal:(///)?([a-zA-Z0-9_\-\.]+).(zip|xml);([0-9a-fA-F]+);([0-9a-fA-F]+)(\?SchemaVersion=[0-9.]+)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, re)) return std::nullopt;
  port_url out;
  out.file = m[2].str();
  out.zipped = m[3].str() == "zip";
  out.address = parse_hex64(m[4].str());
  out.length = parse_hex64(m[5].str());
  return out;
}

std::string private_folder(const std::string& base) {
  std::string root = base;
  if (root.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    root = runtime && *runtime ? runtime : "/tmp";
  }
  const std::string folder = root + "/zentrova-genapi-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG_ERROR(app_logger(), "create folder {} failed: {}", folder, std::strerror(errno));
    return {};
  }
  // mkdir lets an existing folder through, so its state is checked here. lstat does not follow a
  // link, so a link fails the folder test; mode 0750 fails too, as 0750 & 077 leaves 050.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    LOG_ERROR(app_logger(), "folder {} is not a private folder of this user, not used", folder);
    return {};
  }
  return folder;
}

std::string save_private_copy(const std::string& module_name, const void* data, std::size_t size,
                              const std::string& base) {
  const std::string folder = private_folder(base);
  if (folder.empty()) return {};
  // Characters outside the list become '_', so the name cannot hold a path separator: "Cam 1/a"
  // gives "Cam_1_a.zip".
  std::string file;
  for (char c : module_name)
    file.push_back(
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ? c : '_');
  if (file.empty() || file.front() == '.') file.insert(file.begin(), '_');
  const std::string path = folder + "/" + file + ".zip";
  // A new file renamed into place: parallel trees never race on one file. The folder is this
  // user's alone, so a link planted in the copy's place is removed, never followed.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  fileout::options o;
  o.noun = "private copy";
  o.later_writer_may_replace = true;  // another program loading the same description
  o.new_permissions = 0600;
  fileout::failure why;
  if (!fileout::replace(path, std::string_view(static_cast<const char*>(data), size), why, o)) {
    LOG_ERROR(app_logger(), "{}", why.words);
    return {};
  }
  return path;
}

bool load_description(const zentrova::cti& cti, void* port, const std::string& name, genapi::CNodeMapRef& map,
                      genapi::IPort& accessor, std::string& url) {
  url.clear();
  zentrova::cti::buffer buf(256);
  if (cti.GCGetPortURL(port, buf) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "get port url size failed {}", cti.GCGetLastError());
    return false;
  }
  url = url_text(buf.data(), buf.size());
  if (url.empty()) {
    LOG_ERROR(app_logger(), "{} port url is not a text", name);
    return false;
  }
  const auto parsed = parse_port_url(url);
  if (!parsed) {
    LOG_ERROR(app_logger(), "parse url failed: {}", url);
    return false;
  }
  // The length comes from the URL, so it is bounded before memory is allocated for it.
  if (parsed->length == 0 || parsed->length > max_description_size) {
    LOG_ERROR(app_logger(), "{} description length {} refused (1 to {} bytes)", name, parsed->length,
              max_description_size);
    return false;
  }
  // Read into the text the parser takes, without a second copy: a large description's copies are
  // left as holes among the node map's memory once they go.
  std::string bytes(static_cast<std::size_t>(parsed->length), '\0');
  std::size_t size = bytes.size();
  if (cti.GCReadPort(port, parsed->address, bytes.data(), &size) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "read port xml failed {}", cti.GCGetLastError());
    return false;
  }
  if (size != bytes.size()) {
    LOG_ERROR(app_logger(), "read port xml failed: {} of {} bytes", size, bytes.size());
    return false;
  }
  try {
    if (parsed->zipped) {
      // The result is not looked at: the parser reads the bytes in memory, so a failed copy does
      // not stop the load.
      save_private_copy(name, bytes.data(), bytes.size());
      map._LoadXMLFromZIPData(bytes.data(), bytes.size());
    } else {
      // One closing zero is not part of the XML text.
      if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
      map._LoadXMLFromString(bytes);
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "update xml failed {}", e.GetDescription());
    return false;
  }
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  buf.clear();
  if (cti.GCGetPortInfo(port, PORT_INFO_PORTNAME, &type, buf) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "get port name size failed {}", cti.GCGetLastError());
    return false;
  }
  // The string built below reads up to a zero byte, so one must close the buffer.
  if (type != INFO_DATATYPE_STRING || buf.size() < 2 || buf.data()[buf.size() - 1] != 0) {
    LOG_ERROR(app_logger(), "{} port name is not a text (type {})", name, static_cast<int>(type));
    return false;
  }
  const std::string port_name(reinterpret_cast<const char*>(buf.data()));
  try {
    // The map is given the accessor's address, so the accessor must outlive the connection. A
    // failure here, or at the port name above, returns false with the description already loaded
    // in the map.
    if (!map._Connect(&accessor, port_name)) {
      LOG_ERROR(app_logger(), "connect port failed");
      return false;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "connect port failed: {}", e.GetDescription());
    return false;
  }
  return true;
}

}  // namespace gentl_xml
