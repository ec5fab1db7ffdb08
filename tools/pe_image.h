// Reads the export and import tables of a module mapped by the loader.
#ifndef SETUPAID_PE_IMAGE_H
#define SETUPAID_PE_IMAGE_H

#include <windows.h>

#include <string>
#include <vector>

namespace setupaid {

struct ExportEntry {
  WORD ordinal;
  std::string name;  // empty for an export by ordinal only
  DWORD rva;
};

inline const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
  auto base = reinterpret_cast<const BYTE*>(module);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

// Every slot of the export address table, in ordinal order, with its name.
inline std::vector<ExportEntry> ListExports(HMODULE module) {
  std::vector<ExportEntry> out;
  auto base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& dir =
      NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return out;
  auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto functions = reinterpret_cast<const DWORD*>(base + exp->AddressOfFunctions);
  auto names = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
  auto nameOrdinals = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exp->NumberOfFunctions; ++i) {
    if (functions[i] == 0) continue;
    ExportEntry entry{static_cast<WORD>(exp->Base + i), std::string(), functions[i]};
    for (DWORD n = 0; n < exp->NumberOfNames; ++n) {
      if (nameOrdinals[n] == i) entry.name = reinterpret_cast<const char*>(base + names[n]);
    }
    out.push_back(entry);
  }
  return out;
}

// The names of the DLLs the module imports from, in table order.
inline std::vector<std::string> ListImports(HMODULE module) {
  std::vector<std::string> out;
  auto base = reinterpret_cast<const BYTE*>(module);
  const IMAGE_DATA_DIRECTORY& dir =
      NtHeaders(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return out;
  for (auto desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    out.push_back(reinterpret_cast<const char*>(base + desc->Name));
  }
  return out;
}

}  // namespace setupaid

#endif  // SETUPAID_PE_IMAGE_H
