// A stand-in for the Bonjour client library "dnssd.dll", for tests: it
// offers the two calls the client uses and writes one line per call to the
// file named by the environment variable TAVRO_FAKE_DNSSD_LOG (nothing is
// written when it is not set):
//
//   register ref=1 flags=0 if=0 name=(default) type=_vendrix_tavro._tcp. domain=(default) host=(default) port=5895 txt=05 23 35 38 39 35
//   deallocate ref=1
//
// The name is written as the bytes it was given (UTF-8). When
// TAVRO_FAKE_DNSSD_RESULT holds a number, DNSServiceRegister returns it
// (and no reference) after recording the call.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

typedef struct _DNSServiceRef_t* DNSServiceRef;
struct _DNSServiceRef_t {
  long id;
};
typedef void(__stdcall* DNSServiceRegisterReply)(DNSServiceRef, uint32_t, int32_t, const char*, const char*,
                                                 const char*, void*);

namespace {

volatile LONG g_nextId = 0;

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  if (n == 0 || n >= 1024) return std::wstring();
  return std::wstring(buf, n);
}

void Record(const std::string& line) {
  std::wstring path = Env(L"TAVRO_FAKE_DNSSD_LOG");
  if (path.empty()) return;
  if (FILE* f = _wfopen(path.c_str(), L"ab")) {
    fwrite(line.data(), 1, line.size(), f);
    fputc('\n', f);
    fclose(f);
  }
}

std::string OrDefault(const char* s) { return s ? std::string(s) : std::string("(default)"); }

}  // namespace

extern "C" {

int32_t __stdcall DNSServiceRegister(DNSServiceRef* sdRef, uint32_t flags,
                                                           uint32_t interfaceIndex, const char* name,
                                                           const char* regtype, const char* domain,
                                                           const char* host, uint16_t port, uint16_t txtLen,
                                                           const void* txtRecord, DNSServiceRegisterReply,
                                                           void*) {
  if (sdRef) *sdRef = nullptr;
  const long id = InterlockedIncrement(&g_nextId);
  const uint16_t hostPort = static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
  std::string txt;
  const unsigned char* t = static_cast<const unsigned char*>(txtRecord);
  char hex[4];
  for (uint16_t i = 0; t && i < txtLen; ++i) {
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", t[i]);
    txt += hex;
  }
  std::string line = "register ref=" + std::to_string(id) + " flags=" + std::to_string(flags) +
                     " if=" + std::to_string(interfaceIndex) + " name=" + OrDefault(name) +
                     " type=" + OrDefault(regtype) + " domain=" + OrDefault(domain) + " host=" + OrDefault(host) +
                     " port=" + std::to_string(hostPort) + " txt=" + txt;
  Record(line);
  std::wstring result = Env(L"TAVRO_FAKE_DNSSD_RESULT");
  if (!result.empty()) {
    int32_t code = static_cast<int32_t>(std::wcstol(result.c_str(), nullptr, 10));
    if (code != 0) return code;
  }
  if (!sdRef) return -65540;  // bad parameter
  *sdRef = new _DNSServiceRef_t{id};
  return 0;
}

void __stdcall DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  if (!sdRef) return;
  Record("deallocate ref=" + std::to_string(sdRef->id));
  delete sdRef;
}

}  // extern "C"
