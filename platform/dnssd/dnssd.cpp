/*
 * Opens the DNS-SD client library on first use and calls its two entry points through cached
 * function pointers, all under one mutex. Register loads the library on demand, copies the
 * registration pointer under the lock and calls it after the lock is released. Deallocate copies
 * the release pointer the same way and makes no call while the library is closed. LoadLocked sets
 * module_ and both pointers together only on success, and Unload clears all three, so they are
 * either all set or all null.
 */
#include "platform/dnssd/dnssd.h"

#include <string>

DnssdLibrary& DnssdLibrary::Instance() {
  // Never destroyed: registrations may still be released by the destructors
  // of other process-wide objects at exit.
  static DnssdLibrary* instance = new DnssdLibrary;
  return *instance;
}

DnssdLibrary::~DnssdLibrary() = default;

bool DnssdLibrary::LoadLocked() {
  if (module_) return true;
  HMODULE m = LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Only ERROR_INVALID_PARAMETER takes the fallback; any other failure returns false here, and the
  // next Register tries again.
  if (!m && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without the safe search flags: the system folder only.
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // n >= MAX_PATH means the buffer was too small for the folder name, so no load is tried with a
    // cut-off path.
    if (n > 0 && n < MAX_PATH) m = LoadLibraryW((std::wstring(dir) + L"\\" + kLibraryName).c_str());
  }
  if (!m) return false;
  auto reg = reinterpret_cast<DNSServiceRegisterFn>(reinterpret_cast<void*>(GetProcAddress(m, "DNSServiceRegister")));
  auto dealloc = reinterpret_cast<DNSServiceRefDeallocateFn>(
      reinterpret_cast<void*>(GetProcAddress(m, "DNSServiceRefDeallocate")));
  // Both entry points are needed; a library missing either is freed and module_ stays null, so a
  // later call looks again.
  if (!reg || !dealloc) {
    FreeLibrary(m);
    return false;
  }
  module_ = m;
  register_ = reg;
  deallocate_ = dealloc;
  return true;
}

DNSServiceErrorType DnssdLibrary::Register(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                           const char* name, const char* regtype, const char* domain,
                                           const char* host, uint16_t portNetworkOrder, uint16_t txtLen,
                                           const void* txtRecord, DNSServiceRegisterReply callBack, void* context) {
  // Cleared first so the caller also sees a null ref on the not-loaded path.
  if (sdRef) *sdRef = nullptr;
  DNSServiceRegisterFn fn;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!LoadLocked()) return kDNSServiceErr_ServiceNotRunning;
    fn = register_;
  }
  return fn(sdRef, flags, interfaceIndex, name, regtype, domain, host, portNetworkOrder, txtLen, txtRecord, callBack,
            context);
}

void DnssdLibrary::Deallocate(DNSServiceRef sdRef) {
  if (!sdRef) return;
  DNSServiceRefDeallocateFn fn;
  {
    std::lock_guard<std::mutex> g(lock_);
    fn = deallocate_;
  }
  // fn is null while the library is not open, and the ref is then dropped without a call.
  if (fn) fn(sdRef);
}

bool DnssdLibrary::Loaded() {
  std::lock_guard<std::mutex> g(lock_);
  return module_ != nullptr;
}

void DnssdLibrary::Unload() {
  std::lock_guard<std::mutex> g(lock_);
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  register_ = nullptr;
  deallocate_ = nullptr;
}
