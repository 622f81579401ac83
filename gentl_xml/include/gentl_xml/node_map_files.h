// Feature values of node maps in files: the JSON form that mirrors the category
// tree, and GenApi's feature-bag text form.  No Qt.  Every function catches the
// node map's errors, logs them and answers false; none throws.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "genapi/genapi.h"

namespace gentl_xml {

// A node map under the name its values have in a file, a JSON pointer ("/a/b": the map's
// "Root" goes to "/a/b/Root"). A module is named by what identifies it for its user (the
// producer's file name, then its interface, device, ...: gentl_model::module_key), so values
// saved from one copy of a producer load into another; `alias`, when given, is the name an
// older file may have for it (its path in the module tree), tried when `name` holds nothing.
struct named_map {
  std::string name;
  genapi::CNodeMapRef map;
  std::string alias = {};
};
using named_maps = std::vector<named_map>;

// The streamable integer, boolean, float, string and enumeration features under
// "Root", one object per category; a selected feature once per selector value.
// Every selector walked is set back to its value.  A feature that cannot be read
// (or a float that is not finite) is skipped with a warning.  False when nothing
// could be written, or the file could not be.
bool save_node_map(const std::string& path, const genapi::CNodeMapRef& map);
bool save_node_map(const std::string& path, const named_maps& maps);
// Writes every member that matches a feature, in the map's feature order.  A
// member that is refused, of the wrong type or names nothing the map knows, and
// (with several maps) values of a module that none of the maps is, are logged
// and skipped; the rest is written and the answer is false.  Each value not
// applied is added to `not_applied` as "<place>: <why>", its place the module's
// name and the feature's category path (a file that cannot be read is only logged).
bool load_node_map(const std::string& path, const genapi::CNodeMapRef& map,
                   std::vector<std::string>* not_applied = nullptr);
bool load_node_map(const std::string& path, const named_maps& maps, std::vector<std::string>* not_applied = nullptr);

// GenApi's persistence file of the map (GUID line, then "Name<TAB>Value" lines).
// False (logged) when it was not written; `why`, when given, gets the cause in the
// user's words ("the disk is full; the old file is kept as it was").
bool save_persist(const std::string& path, const genapi::CNodeMapRef& map, std::string* why = nullptr);
// False (logged) for a file that cannot be opened, is no feature stream, or whose
// values the map refuses (the values accepted stay written); `why` as for a save.
bool load_persist(const std::string& path, const genapi::CNodeMapRef& map, std::string* why = nullptr);

}  // namespace gentl_xml
