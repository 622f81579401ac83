// Basic types and enumerations of the GenApi-shaped interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace genapi {

using gcstring = std::string;
using gcstring_vector = std::vector<std::string>;
using StringList_t = std::vector<std::string>;
using int64_autovector_t = std::vector<int64_t>;
using double_autovector_t = std::vector<double>;

// Values as published by GenApi, so numbers stored or exchanged keep their meaning.
enum EAccessMode : int32_t {
  NI = 0,
  NA = 1,
  WO = 2,
  RO = 3,
  RW = 4,
  _UndefinedAccesMode = 5,
  _CycleDetectAccesMode = 6
};
enum EVisibility : int32_t {
  Beginner = 0,
  Expert = 1,
  Guru = 2,
  Invisible = 3,
  _UndefinedVisibility = 99
};
enum ECachingMode : int32_t {
  NoCache = 0,
  WriteThrough = 1,
  WriteAround = 2,
  _UndefinedCachingMode = 3
};
enum ERepresentation : int32_t {
  Linear = 0,
  Logarithmic = 1,
  Boolean = 2,
  PureNumber = 3,
  HexNumber = 4,
  IPV4Address = 5,
  MACAddress = 6,
  _UndefinedRepresentation = 7
};
enum EEndianess : int32_t {
  BigEndian = 0,
  LittleEndian = 1,
  _UndefinedEndian = 2
};
enum ESign : int32_t {
  Signed = 0,
  Unsigned = 1,
  _UndefinedSign = 2
};
enum ENameSpace : int32_t {
  Custom = 0,
  Standard = 1,
  _UndefinedNameSpace = 2
};
enum EDisplayNotation : int32_t {
  fnAutomatic = 0,
  fnFixed = 1,
  fnScientific = 2,
  _UndefinedEDisplayNotation = 3
};
enum EIncMode : int32_t {
  noIncrement = 0,
  fixedIncrement = 1,
  listIncrement = 2
};
enum ESlope : int32_t {
  Increasing = 0,
  Decreasing = 1,
  Varying = 2,
  Automatic = 3,
  _UndefinedESlope = 4
};
enum ECallbackType : int32_t {
  cbPostInsideLock = 1,
  cbPostOutsideLock = 2
};
enum EInterfaceType : int32_t {
  intfIValue = 0,
  intfIBase = 1,
  intfIInteger = 2,
  intfIBoolean = 3,
  intfICommand = 4,
  intfIFloat = 5,
  intfIString = 6,
  intfIRegister = 7,
  intfICategory = 8,
  intfIEnumeration = 9,
  intfIEnumEntry = 10,
  intfIPort = 11
};
// How a node map is handed to the factory.
enum EContentType : int32_t {
  ContentType_Xml = 0,
  ContentType_ZippedXml = 1
};
// Accepted for callers written against a caching factory; this engine keeps no description cache.
enum ECacheUsage : int32_t {
  CacheUsage_Automatic = 0,
  CacheUsage_Ignore = 1,
  CacheUsage_ForceWrite = 2,
  CacheUsage_ForceRead = 3
};

// Text forms, as GenApi names the values.
const char* AccessModeName(EAccessMode mode);
const char* VisibilityName(EVisibility visibility);
const char* CachingModeName(ECachingMode mode);
const char* InterfaceTypeName(EInterfaceType type);
const char* RepresentationName(ERepresentation representation);

// Mode combination helpers used by the engine and by callers that check access themselves.
bool IsReadable(EAccessMode mode);
bool IsWritable(EAccessMode mode);
bool IsAvailable(EAccessMode mode);
bool IsImplemented(EAccessMode mode);

}  // namespace genapi
