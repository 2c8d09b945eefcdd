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

// What remains when `cycles` phone connections (a video and an audio graph
// each) have come and gone between two censuses, beyond what Wine itself
// keeps (measured with the soak's --handles census): its filter graph keeps
// an event after its last release (one a graph), and each walk of the video
// input category keeps keys of every DirectShow camera's entry under
// "...\Instance\" open. `walksCameras`: the connections look for a driver
// camera (a connection to the shared-memory camera walks the category no
// more, so there its keys must not grow). Everything else (files, sockets,
// threads, sections, mutexes, other keys) must come back to where it was,
// give or take two of a kind for Wine's pools. Lines "Event +30; " of what
// grew too much; empty when nothing did.
std::string HandlesLeftBehind(const HandleCensus& early, const HandleCensus& late, int cycles, bool walksCameras);
