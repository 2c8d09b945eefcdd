// A census of another process's handles by kind: the system's handle list
// filtered by the process, each handle duplicated here and asked for its
// object type and name. Comparing two censuses taken around some phone
// connections shows which kind of handle (and which named object) a
// connection leaves behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

struct HandleCensus {
  int total = 0;
  int unreadable = 0;                      // could not be duplicated here
  std::map<std::string, int> byType;       // "Event" -> count
  std::map<std::string, int> byTypeName;   // "File Z:\\tmp\\x.mp4" -> count (named objects only)
};

// The count of one type (a key of byType) or named object (of byTypeName);
// 0 when the census has none.
int CensusCount(const std::map<std::string, int>& counts, const std::string& key);

// How many handles the process holds, from the system's handle list (0
// when it cannot be read).
uint32_t CountHandlesOf(DWORD processId);

// False when the handle list cannot be read.
bool TakeHandleCensus(DWORD processId, HandleCensus* out);

// Lines "  Event +12 (40 -> 52)" for each type and named object whose count
// changed from `before` to `after`; empty when nothing changed.
std::string HandleCensusGrowth(const HandleCensus& before, const HandleCensus& after);
