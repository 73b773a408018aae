/*
 * Walks registry trees recursively and flattens them into sets of text lines, so that two states
 * can be compared as plain sets. Both snapshot functions gather lines through one recursive walk
 * and then put the root's name in front. The comparison and the per-user filter work on those
 * finished lines alone, so they depend on the exact line format, while single values are read
 * straight from the registry.
 */
#include "tests/wine/registry_snapshot.h"

#include <cstring>

#include "platform/win32/unique_handle.h"
#include "tests/wine/fennrow_dll.h"

namespace fennrow::testing {

namespace {

// Every key and value below root\path, one line each, as text.
void Collect(HKEY root, const std::wstring& path, std::set<std::wstring>& lines) {
  // A key that cannot be opened adds no line and ends this branch of the walk.
  platform::win32::unique_hkey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return;
  lines.insert(path);
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // Set anew on each pass, because the call replaces the buffer size with the length it found.
    DWORD name_length = 16384;
    BYTE data[65536];
    DWORD data_length = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key.get(), i, name, &name_length, nullptr, &type, data, &data_length) !=
        ERROR_SUCCESS) {
      break;
    }
    // A REG_DWORD of 3 named LoadBehavior ends in "|LoadBehavior|4|3,0,0,0,"; a default value has
    // an empty name, giving "||".
    std::wstring line = path + L"|" + name + L"|" + std::to_wstring(type) + L"|";
    for (DWORD b = 0; b < data_length; ++b) line += std::to_wstring(data[b]) + L",";
    lines.insert(line);
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_length = 256;
    if (RegEnumKeyExW(key.get(), i, name, &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    // Below the root itself the path is empty, and a leading backslash must not be added.
    Collect(root, path.empty() ? name : path + L"\\" + name, lines);
  }
}

}  // namespace

RegistryLines Snapshot() {
  std::set<std::wstring> lines;
  std::set<std::wstring> classes, user;
  Collect(HKEY_CLASSES_ROOT, L"", classes);
  Collect(HKEY_CURRENT_USER, L"Software", user);
  // The prefix keeps equal paths under the two roots apart, and IsPerUserRegistration matches on
  // it.
  for (const auto& line : classes) lines.insert(L"HKCR\\" + line);
  for (const auto& line : user) lines.insert(L"HKCU\\" + line);
  return lines;
}

RegistryLines MachineSnapshot() {
  RegistryLines lines, machine;
  Collect(HKEY_LOCAL_MACHINE, L"", machine);
  for (const auto& line : machine) lines.insert(L"HKLM\\" + line);
  return lines;
}

std::wstring Difference(const RegistryLines& from, const RegistryLines& to) {
  std::wstring text;
  for (const auto& line : to) {
    if (!from.count(line)) text += L"+ " + line + L"\n";
  }
  for (const auto& line : from) {
    if (!to.count(line)) text += L"- " + line + L"\n";
  }
  return text;
}

// A value as text (REG_SZ) or number (REG_DWORD); "<missing>" when absent.
std::wstring Value(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type_out) {
  BYTE data[4096];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) {
    // Leaves *type_out untouched, so a caller's preset type survives.
    return L"<missing>";
  }
  if (type_out != nullptr) *type_out = type;
  if (type == REG_DWORD) {
    DWORD number = 0;
    memcpy(&number, data, 4);
    return std::to_wstring(number);
  }
  return std::wstring(reinterpret_cast<const wchar_t*>(data));
}

bool IsPerUserRegistration(const std::wstring& line) {
  const std::wstring classes = std::wstring(L"HKCU\\Software\\Classes\\");
  const std::wstring allowed[] = {
      classes + L"CLSID\\" + kClsidConnect,
      classes + L"Fennrow.Connect",
      classes + L"TypeLib\\" + kLibid,
      classes + L"Interface\\" + kIidConnect,
      classes + L"Interface\\" + kIidFrmOfficeAddIn,
      classes + L"Interface\\" + kIidFrmAbout,
      classes + L"Interface\\" + kIidFrmOption,
      classes + L"Interface\\" + kIidConnectRibbon,
      L"HKCU\\Software\\Microsoft\\Office",
  };
  // A prefix match also takes in subkeys and values, whose lines begin with their key's path.
  for (const std::wstring& prefix : allowed) {
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  // These shared folders must match whole, or other programs' entries below them would pass too.
  for (const wchar_t* folder : {L"CLSID", L"TypeLib", L"Interface"}) {
    if (line == classes + folder) return true;
  }
  if (line + L"\\" == classes) return true;
  return false;
}


}  // namespace fennrow::testing
