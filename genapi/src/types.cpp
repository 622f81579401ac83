// Text forms of the enumerations and the access-mode helpers.
#include "genapi/interfaces.h"
#include "genapi/types.h"

namespace genapi {

// The returned names are string literals, here and in the functions below: callers may keep the
// pointer and must not free it. The five two-letter names are the ones Loader::access_mode
// accepts.
const char* AccessModeName(EAccessMode mode) {
  switch (mode) {
    case NI: return "NI";
    case NA: return "NA";
    case WO: return "WO";
    case RO: return "RO";
    case RW: return "RW";
    case _CycleDetectAccesMode: return "(CycleDetect)";
    default: return "(undefined)";
  }
}

// A value outside the listed ones yields the undefined name, never a null pointer.
const char* VisibilityName(EVisibility visibility) {
  switch (visibility) {
    case Beginner: return "Beginner";
    case Expert: return "Expert";
    case Guru: return "Guru";
    case Invisible: return "Invisible";
    default: return "_UndefinedVisibility";
  }
}

const char* CachingModeName(ECachingMode mode) {
  switch (mode) {
    case NoCache: return "NoCache";
    case WriteThrough: return "WriteThrough";
    case WriteAround: return "WriteAround";
    default: return "_UndefinedCachingMode";
  }
}

// No default case, so a compiler that checks switches over enumerations can point out a new
// interface type; a value outside the enumeration falls through to the last return.
const char* InterfaceTypeName(EInterfaceType type) {
  switch (type) {
    case intfIValue: return "IValue";
    case intfIBase: return "IBase";
    case intfIInteger: return "IInteger";
    case intfIBoolean: return "IBoolean";
    case intfICommand: return "ICommand";
    case intfIFloat: return "IFloat";
    case intfIString: return "IString";
    case intfIRegister: return "IRegister";
    case intfICategory: return "ICategory";
    case intfIEnumeration: return "IEnumeration";
    case intfIEnumEntry: return "IEnumEntry";
    case intfIPort: return "IPort";
  }
  return "(unknown)";
}

// The seven names match the table in Loader::representation, which refuses the undefined one.
const char* RepresentationName(ERepresentation representation) {
  switch (representation) {
    case Linear: return "Linear";
    case Logarithmic: return "Logarithmic";
    case Boolean: return "Boolean";
    case PureNumber: return "PureNumber";
    case HexNumber: return "HexNumber";
    case IPV4Address: return "IPV4Address";
    case MACAddress: return "MACAddress";
    default: return "_UndefinedRepresentation";
  }
}

bool IsReadable(EAccessMode mode) { return mode == RO || mode == RW; }
bool IsWritable(EAccessMode mode) { return mode == WO || mode == RW; }
// Available does not mean readable: WO passes here but fails IsReadable. NA is implemented yet not
// available.
bool IsAvailable(EAccessMode mode) { return mode != NA && mode != NI; }
bool IsImplemented(EAccessMode mode) { return mode != NI; }

// A null pointer answers false in all four overloads, so callers can pass the result of a failed
// lookup without testing it first. The access mode is queried anew on each call.
bool IsReadable(const IBase* base) { return base && IsReadable(base->GetAccessMode()); }
bool IsWritable(const IBase* base) { return base && IsWritable(base->GetAccessMode()); }
bool IsAvailable(const IBase* base) { return base && IsAvailable(base->GetAccessMode()); }
bool IsImplemented(const IBase* base) { return base && IsImplemented(base->GetAccessMode()); }

}  // namespace genapi
