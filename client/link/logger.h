// Debug log of the desktop client: one text file ("d:\tavro.log", or
// "c:\tavro.log" without a drive D:) to which any thread appends
// time-stamped lines. Nothing is logged unless the program was started with
// "/debug", which sets g_debugMode. Every log site is written one way,
//
//   TAVRO_LOG(">> Startup @ 0x" << std::hex << port);
//
// which tests g_debugMode first and only then builds the line with a string
// stream and writes it.
//
// Also: WideToAnsi, UTF-16 to the ANSI code page, for the log and the
// discovery names.
#pragma once

#include <windows.h>

#include <functional>
#include <sstream>
#include <string>

// Process-wide switch set by "/debug".
extern bool g_debugMode;

class Logger {
public:
  // Local time source; tests inject a fixed clock.
  using Clock = std::function<void(SYSTEMTIME&)>;

  static Logger& Instance();

  // A logger writing to `path` (truncated now, header written). An empty
  // path disables writing.
  explicit Logger(std::wstring path, Clock clock = Clock());
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends "[hh:mm:ss]  text\n".
  void Write(const std::string& text);
  void WriteLine(const std::string& line);

  const std::wstring& Path() const { return path_; }

  // "d:\tavro.log" when the root "d:\" exists, else "c:\tavro.log".
  static std::wstring DefaultPath();

private:
  void Now(SYSTEMTIME& t) const;

  CRITICAL_SECTION lock_;
  std::wstring path_;
  Clock clock_;
};

std::string WideToAnsi(const wchar_t* text);

#define TAVRO_LOG(text)                            \
  do {                                             \
    if (g_debugMode) {                             \
      std::ostringstream tavroLogText_;            \
      tavroLogText_ << text;                       \
      Logger::Instance().Write(tavroLogText_.str()); \
    }                                              \
  } while (0)
