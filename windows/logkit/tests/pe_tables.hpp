// Reads the export and import tables of a module loaded in this process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace logkit_test {

// Reads PE tables straight from a module's mapped image, so each table is found by adding its RVA
// to the module handle, with no conversion to file offsets. The export, import and section readers
// all start from nt_headers. Names are copied into strings, so the results stay usable after the
// module is unloaded.
struct pe_export {
  std::string name;
  DWORD ordinal;
  DWORD rva;
};

// The returned pointer refers into the module itself and is valid only while it stays loaded.
inline const IMAGE_NT_HEADERS* nt_headers(HMODULE m) {
  const auto* base = reinterpret_cast<const BYTE*>(m);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// The module's name as its export directory gives it, and its named exports in table order.
inline std::vector<pe_export> exports_of(HMODULE m, std::string* dll_name, DWORD* function_count) {
  const auto* base = reinterpret_cast<const BYTE*>(m);
  const auto& dir = nt_headers(m)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* ed = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  *dll_name = reinterpret_cast<const char*>(base + ed->Name);
  *function_count = ed->NumberOfFunctions;
  const auto* names = reinterpret_cast<const DWORD*>(base + ed->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + ed->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + ed->AddressOfFunctions);
  std::vector<pe_export> out;
  // Names and ordinals run in parallel, and an ordinal entry is a zero-based index into functions;
  // Base is added only for the public ordinal. With Base 1 and ordinals[i] 4, the result is
  // ordinal 5 with the RVA in functions[4].
  for (DWORD i = 0; i < ed->NumberOfNames; ++i)
    out.push_back({reinterpret_cast<const char*>(base + names[i]), ed->Base + ordinals[i], functions[ordinals[i]]});
  return out;
}

// Whether the section holding `rva` is executable code.
inline bool rva_is_code(HMODULE m, DWORD rva) {
  const IMAGE_NT_HEADERS* nt = nt_headers(m);
  const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
  // The range is half-open: a section at 0x1000 with size 0x200 holds 0x11FF but not 0x1200.
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++s)
    if (rva >= s->VirtualAddress && rva < s->VirtualAddress + s->Misc.VirtualSize)
      return (s->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
  // An RVA in the headers or between sections counts as not code.
  return false;
}

// The names `m` imports from `dll` (case-insensitive module name); empty when it imports nothing.
inline std::vector<std::string> imports_of(HMODULE m, const std::string& dll) {
  const auto* base = reinterpret_cast<const BYTE*>(m);
  const auto& dir = nt_headers(m)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  if (!dir.VirtualAddress) return names;
  // The descriptor array has no count; a zeroed entry ends it.
  for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll.c_str()) != 0) continue;
    // The loader overwrites the FirstThunk table with resolved addresses, so the names must come
    // from this one.
    const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    for (; thunk->u1.AddressOfData; ++thunk) {
      // The top bit marks an import by ordinal, kept in the low 16 bits; ordinal 17 becomes "#17".
      if (IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) {
        names.push_back("#" + std::to_string(IMAGE_ORDINAL(thunk->u1.Ordinal)));
      } else {
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData);
        names.emplace_back(reinterpret_cast<const char*>(by_name->Name));
      }
    }
  }
  return names;
}

// The 11 exports of every logkit DLL, in ordinal order.
inline const std::vector<std::string>& logkit_export_names() {
  // These decorated names carry the 64-bit pointer marks, so they match x64 builds only.
  static const std::vector<std::string> names = {
      "??4CLogkit@@QEAAAEAV0@$$QEAV0@@Z",
      "??4CLogkit@@QEAAAEAV0@AEBV0@@Z",
      "?fnLogkit@@YAHXZ",
      "?logDebug@@YAXPEBD0H@Z",
      "?logError@@YAXPEBD0H@Z",
      "?logInfo@@YAXPEBD0H@Z",
      "?logWarn@@YAXPEBD0H@Z",
      "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z",
      "?log_relase@@YAXXZ",
      "?nLogkit@@3HA",
      "?set_flag@@YAX_N@Z",
  };
  return names;
}

}  // namespace logkit_test
