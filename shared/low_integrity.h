// Security attributes for the named kernel objects that the client and the
// camera filters share with other processes (the instance mutexes, the shared
// frame memory, its mutex and event): a NULL DACL, so every user may open
// them, and the low mandatory label "S:(ML;;NW;;;LW)", so sandboxed
// (low-integrity) processes such as browsers may too.
//
//   LowIntegrityAttributes sa;
//   HANDLE mutex = CreateMutexW(sa.get(), FALSE, name);
//
// When the label cannot be built the attributes still carry the NULL DACL.
#pragma once

#include <windows.h>
#include <sddl.h>

class LowIntegrityAttributes {
public:
  LowIntegrityAttributes() {
    InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd_, TRUE, nullptr, FALSE);  // NULL DACL: everyone
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &labelSd_,
                                                            nullptr)) {
      BOOL present = FALSE, defaulted = FALSE;
      PACL sacl = nullptr;
      if (GetSecurityDescriptorSacl(labelSd_, &present, &sacl, &defaulted) && present && sacl) {
        SetSecurityDescriptorSacl(&sd_, TRUE, sacl, FALSE);  // points into labelSd_
      }
    }
    sa_.nLength = sizeof(sa_);
    sa_.lpSecurityDescriptor = &sd_;
    sa_.bInheritHandle = FALSE;
  }
  ~LowIntegrityAttributes() {
    if (labelSd_) LocalFree(labelSd_);
  }
  LowIntegrityAttributes(const LowIntegrityAttributes&) = delete;
  LowIntegrityAttributes& operator=(const LowIntegrityAttributes&) = delete;

  SECURITY_ATTRIBUTES* get() { return &sa_; }

private:
  SECURITY_DESCRIPTOR sd_;
  PSECURITY_DESCRIPTOR labelSd_ = nullptr;
  SECURITY_ATTRIBUTES sa_;
};
