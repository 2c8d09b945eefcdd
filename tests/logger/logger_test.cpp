// The debug log's file format and its thread safety.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/link/logger.h"

namespace {

// Builds a path in the user's temp folder; `name` is appended directly, so the folder string
// returned by GetTempPathW must supply the separator.
std::wstring TempLogPath(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

// Reads in binary mode so the "\r\n" line ends reach the comparisons exactly as the logger wrote
// them; a file that cannot be opened reads as "".
std::string ReadAll(const std::wstring& path) {
  std::string out;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Gives the logger a clock that always reports this one moment, with all other SYSTEMTIME fields
// zeroed, so header and line stamps can be compared literally.
Logger::Clock FixedClock(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
  return [=](SYSTEMTIME& t) {
    t = {};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
  };
}

// The header prints date and time unpadded (2024-3-7 9:5:3) while each line's stamp is zero-padded
// ([09:05:03]); a line that already ends in "\n" gets that newline as "\r\n" plus the usual line
// end, hence the blank line after it.
TEST(Logger, HeaderAndLinesHaveTheirExactFormats) {
  std::wstring path = TempLogPath(L"tavro_logger_format.log");
  {
    Logger log(path, FixedClock(2024, 3, 7, 9, 5, 3));
    log.Write(">> SocketThreadProc");
    log.Write("ends with newline\n");
    log.Write("last");
  }
  // A text file: Windows line ends.
  EXPECT_EQ(ReadAll(path),
            "LOG *********** 2024-3-7 9:5:3 ***********\r\n\r\n"
            "[09:05:03]  >> SocketThreadProc\r\n"
            "[09:05:03]  ends with newline\r\n\r\n"
            "[09:05:03]  last\r\n");
  DeleteFileW(path.c_str());
}

// Constructing the second logger is enough: the file then holds only its header, and nothing from
// the first run survives.
TEST(Logger, ConstructionTruncatesAnEarlierLog) {
  std::wstring path = TempLogPath(L"tavro_logger_trunc.log");
  {
    Logger first(path, FixedClock(2024, 12, 31, 23, 59, 58));
    first.Write("from the first run");
  }
  Logger second(path, FixedClock(2025, 1, 1, 0, 0, 1));
  EXPECT_EQ(ReadAll(path), "LOG *********** 2025-1-1 0:0:1 ***********\r\n\r\n");
  DeleteFileW(path.c_str());
}

// The names in `folder`, without "." and "..".
std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  // "folder\*" lists every entry; a folder that cannot be listed yields an empty list.
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

// A logger that cannot write drops its lines: it makes no file (none relative
// to the working directory either), throws nothing and leaves its lock free
// for the next writer; once the missing folder exists, the next line lands.
TEST(Logger, APathItCannotWriteDropsTheLinesAndMakesNoFile) {
  // Leftovers of an earlier failed run are removed first, and the working directory is moved into
  // the empty scratch folder so that a file made relative to it would show up in Entries.
  const std::wstring scratch = TempLogPath(L"tavro_logger_unwritable");
  const std::wstring missing = scratch + L"\\missing";
  DeleteFileW((missing + L"\\tavro.log").c_str());
  RemoveDirectoryW(missing.c_str());
  CreateDirectoryW(scratch.c_str(), nullptr);
  ASSERT_TRUE(Entries(scratch).empty());
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch.c_str()));

  const struct {
    const char* name;
    std::wstring path;
  } cases[] = {
      {"empty path", L""},
      {"folder missing", missing + L"\\tavro.log"},
      {"a folder, not a file", scratch},
  };
  for (const auto& c : cases) {
    Logger log(c.path, FixedClock(2024, 1, 1, 1, 1, 1));
    EXPECT_NO_THROW(log.Write("dropped")) << c.name;
    auto other = std::async(std::launch::async, [&log] { log.Write("dropped too"); });
    // A second writer on another thread must finish; if a failed write kept the logger's lock,
    // this wait would run out.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name << ": lock kept";
    EXPECT_TRUE(Entries(scratch).empty()) << c.name;
  }
  {
    // After the folder is created, the file holds only the later line and no header: the header
    // was lost when construction could not write.
    Logger log(missing + L"\\tavro.log", FixedClock(2024, 1, 1, 1, 1, 1));
    log.Write("dropped");
    ASSERT_TRUE(CreateDirectoryW(missing.c_str(), nullptr));
    log.Write("written");
  }
  EXPECT_EQ(ReadAll(missing + L"\\tavro.log"), "[01:01:01]  written\r\n");

  SetCurrentDirectoryW(previous);
  DeleteFileW((missing + L"\\tavro.log").c_str());
  RemoveDirectoryW(missing.c_str());
  RemoveDirectoryW(scratch.c_str());
}

TEST(Logger, ConcurrentWritersProduceWholeLines) {
  std::wstring path = TempLogPath(L"tavro_logger_threads.log");
  const int kLines = 300;
  {
    Logger log(path);
    // Each line is 40 copies of one letter plus its index, so a line torn or interleaved by the
    // other thread fails the regex below.
    auto writer = [&log](char c) {
      for (int i = 0; i < kLines; ++i) log.Write(std::string(40, c) + std::to_string(i));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
  }
  std::istringstream in(ReadAll(path));
  std::string line;
  // getline splits on "\n" only, so every line read keeps its trailing "\r".
  std::getline(in, line);
  EXPECT_EQ(line.rfind("LOG *********** ", 0), 0u);
  std::getline(in, line);
  EXPECT_EQ(line, "\r");
  std::regex whole(R"(\[\d\d:\d\d:\d\d\]  (a{40}|b{40})\d+\r)");
  int count = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  // Two writers of 300 lines each give 600 lines, none lost or merged.
  EXPECT_EQ(count, 2 * kLines);
  DeleteFileW(path.c_str());
}

TEST(Logger, DefaultPathFollowsDriveD) {
  DWORD attrs = GetFileAttributesW(L"d:\\");
  bool haveD = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Logger::DefaultPath(), haveD ? L"d:\\tavro.log" : L"c:\\tavro.log");
}

TEST(WideToAnsi, ConvertsAndHandlesEmptyInput) {
  // A null pointer and an empty string both convert to "".
  EXPECT_EQ(WideToAnsi(nullptr), "");
  EXPECT_EQ(WideToAnsi(L""), "");
  EXPECT_EQ(WideToAnsi(L"Tavro 5895"), "Tavro 5895");
}

}  // namespace
