// DNS-SD client calls, reached through the Bonjour client library
// "dnssd.dll" that the Bonjour service installs. The library is not linked:
// it is opened by name on first use and its two entry points are looked up,
// so that the program runs (and only loses the DNS-SD advertisement) on a
// computer without Bonjour.
//
// The declarations below are the part of the public dns_sd interface that
// the client uses, written out here: the registration of a service and the
// release of a registration. On Windows the library's calls use __stdcall.
//
// Offers
//   DnssdLibrary::Instance().Register(...)   DNSServiceRegister, or
//       kDNSServiceErr_ServiceNotRunning when the library cannot be loaded
//   DnssdLibrary::Instance().Deallocate(ref) DNSServiceRefDeallocate
//
// The library is searched for in the program's folder, the system folder
// and the folders added with AddDllDirectory, never in the current folder
// or along PATH.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>

#define DNSSD_API __stdcall

typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;

enum : DNSServiceErrorType {
  kDNSServiceErr_NoError = 0,
  kDNSServiceErr_Unknown = -65537,
  kDNSServiceErr_ServiceNotRunning = -65563,
};

// Reply to a registration; never processed by this client, but required by
// the interface.
typedef void(DNSSD_API* DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                                 DNSServiceErrorType errorCode, const char* name,
                                                 const char* regtype, const char* domain, void* context);

// name: UTF-8 instance name, or null for the system's default (the computer
// name). regtype: "_service._tcp." form. domain and host: null for the
// defaults. port: network byte order. txtRecord: length-prefixed strings.
typedef DNSServiceErrorType(DNSSD_API* DNSServiceRegisterFn)(
    DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex, const char* name, const char* regtype,
    const char* domain, const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
    DNSServiceRegisterReply callBack, void* context);
typedef void(DNSSD_API* DNSServiceRefDeallocateFn)(DNSServiceRef sdRef);

class DnssdLibrary {
public:
  static constexpr const wchar_t* kLibraryName = L"dnssd.dll";

  static DnssdLibrary& Instance();

  // Opens the library when it is not open yet (a failed attempt is retried at
  // the next call) and registers. Without the library or its entry points:
  // kDNSServiceErr_ServiceNotRunning, and *sdRef is null.
  DNSServiceErrorType Register(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                               const char* name, const char* regtype, const char* domain, const char* host,
                               uint16_t portNetworkOrder, uint16_t txtLen, const void* txtRecord,
                               DNSServiceRegisterReply callBack, void* context);
  // Ends a registration; null does nothing.
  void Deallocate(DNSServiceRef sdRef);

  // Whether the library is open.
  bool Loaded();
  // Closes the library (tests: to look for it again). Registrations must
  // have been deallocated.
  void Unload();

private:
  DnssdLibrary() = default;
  ~DnssdLibrary();
  bool LoadLocked();

  std::mutex lock_;
  HMODULE module_ = nullptr;
  DNSServiceRegisterFn register_ = nullptr;
  DNSServiceRefDeallocateFn deallocate_ = nullptr;
};
