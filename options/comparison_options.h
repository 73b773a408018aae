#pragma once
// The comparison options' load from the settings file.
//
// Besides subject and sender name, which are always compared, two mail
// items count as duplicates only when their sent times are equal (the SDT
// flag) and their received times are equal (the RDT flag), as far as the
// flags are set. The settings file (section "Fennrow", keys "SDT" and
// "RDT") gives their starting values; nothing here writes it.

#include <string>

namespace fennrow::options {

// The comparison options as the scan takes them: besides subject and sender
// name, the sent times must be equal when SDT is set and the received times
// when RDT is set.
struct ComparisonOptions {
  bool SDT = false;
  bool RDT = true;
};

// Reads SDT and then RDT from the settings file at `settingsPath` through
// modSPF::dfGetPrivateProfileString (defaults: the integer 0 for SDT, 1 for
// RDT, which apply when the file, the section or the key is missing) and
// turns each text into a flag with the Boolean conversion ("True"/"False"
// in any case, or a number: zero is false).
//
// Throws the type mismatch (13) for a value that is empty or neither
// True/False nor a number. The flag being read is then not assigned: a bad
// SDT leaves both flags as they were, a bad RDT leaves SDT read and RDT as
// it was.
//
// Example:
//   bool sdt = false, rdt = false;
//   LoadComparisonOptions(u"C:\\WINDOWS\\Fennrow.ini", sdt, rdt);
void LoadComparisonOptions(const std::u16string& settingsPath, bool& SDT, bool& RDT);

}  // namespace fennrow::options
