// Log sites of the phone link: LINK_LOG(">> Startup @ 0x" << std::hex << port)
// builds the text and writes it to the debug log only when the program runs
// with "/debug" (g_debugMode); otherwise nothing is built or written.
#pragma once

#include <sstream>

#include "client/link/logger.h"

#define LINK_LOG(text)                        \
  do {                                        \
    if (g_debugMode) {                        \
      std::ostringstream linkLogText_;        \
      linkLogText_ << text;                   \
      Logger::Instance().Write(linkLogText_.str()); \
    }                                         \
  } while (0)
