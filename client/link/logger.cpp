/*
 * Writes the link's debug log to a single file. The process-wide logger truncates the file and
 * stamps the date once, when it is built. Each write then reopens the file for appending, prefixes
 * the time and closes it again. A critical section keeps lines from different threads from mixing.
 * An injected clock can replace local time in the stamps.
 */
#include "client/link/logger.h"

#include <cstdio>

bool g_debugMode = false;

Logger& Logger::Instance() {
  static Logger instance(DefaultPath());
  return instance;
}

std::wstring Logger::DefaultPath() {
  DWORD attrs = GetFileAttributesW(L"d:\\");
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return L"d:\\tavro.log";
  return L"c:\\tavro.log";
}

Logger::Logger(std::wstring path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {
  // An empty path turns off all file output, here and in every later write.
  if (!path_.empty()) {
    if (FILE* f = _wfopen(path_.c_str(), L"w")) {
      SYSTEMTIME t;
      Now(t);
      fprintf(f, "LOG *********** %d-%d-%d %d:%d:%d ***********\n\n", t.wYear, t.wMonth, t.wDay, t.wHour,
              t.wMinute, t.wSecond);
      fclose(f);
    }
  }
  InitializeCriticalSection(&lock_);
}

Logger::~Logger() { DeleteCriticalSection(&lock_); }

void Logger::Now(SYSTEMTIME& t) const {
  if (clock_) {
    clock_(t);
  } else {
    GetLocalTime(&t);
  }
}

void Logger::Write(const std::string& text) { WriteLine(text + "\n"); }

void Logger::WriteLine(const std::string& line) {
  EnterCriticalSection(&lock_);
  if (!path_.empty()) {
    if (FILE* f = _wfopen(path_.c_str(), L"a+")) {
      SYSTEMTIME t;
      Now(t);
      fprintf(f, "[%02d:%02d:%02d]  ", t.wHour, t.wMinute, t.wSecond);
      fwrite(line.data(), 1, line.size(), f);
      fclose(f);
    }
  }
  LeaveCriticalSection(&lock_);
}

std::string WideToAnsi(const wchar_t* text) {
  if (!text || !*text) return std::string();
  // The count includes the terminating null, so 1 means an empty result. The buffer gets room for
  // the null, and the string is then cut to n - 1 characters. Any failure gives an empty string.
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr) != n) return std::string();
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
