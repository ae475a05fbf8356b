/*
 * Writes text to a file whose DACL grants access to the current user alone, and reads back the
 * start of such a file. Writing builds the security descriptor first, creates or empties the file
 * with it, then checks and secures the open handle before any text goes in. Both directions check
 * and transfer through one handle, refuse a path that is itself a reparse point, and report
 * Windows errors as errno texts.
 */
#include <windows.h>

#include <cstring>
#include <vector>

#include "base/WideText.h"
#include "base/WindowsErrors.h"
#include "client/SecretFile.h"

namespace marbloon::client {

namespace {

// Call it straight after the failing call, since a later system call may replace the thread's last
// error.
Failure LastError() { return Fail(std::strerror(ErrnoOf(GetLastError()))); }

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// A DACL that lets the program's user alone in, and inherits nothing from the folder: what a
// file of mode 0600 is on POSIX.
class OwnerOnly {
 public:
  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    Handle owned(token);
    DWORD size = 0;
    // This call is expected to fail: without a buffer it only reports the size needed, which
    // varies with the SID's length.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user_.data(), size, &size))
      return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // Room for one entry. ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so a
    // 28-byte SID gets 8 + 12 + 28 = 48 bytes where 44 would do.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(acl_.data());
    return InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
           SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER and the SID it points into
  // descriptor_ points into this buffer, so the object must outlive every use of descriptor().
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace

Status WriteOwnersOnly(const std::string& path, const std::string& text) {
  OwnerOnly owner;
  if (!owner.make()) return LastError();
  // The descriptor here counts only when the open creates the file; FALSE keeps child processes
  // from inheriting the handle.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, owner.descriptor(), FALSE};
  // A reparse point (a link) at the path is opened as itself, and refused below.
  Handle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.ok()) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return LastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(std::strerror(ELOOP));
  // A file that was there before keeps its own DACL when opened: this one replaces it.
  if (!SetKernelObjectSecurity(file.get(),
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               owner.descriptor()))
    return LastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size())
    return LastError();
  return {};
}

// A missing file gives an empty optional, while a missing folder or a refused open is a failure.
// With `most` at 64, a 20-byte file gives 20 characters and a 100-byte file its first 64, with no
// sign that more follows.
Result<std::optional<std::string>> ReadStart(const std::string& path, std::size_t most) {
  Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.ok()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    return Fail(std::strerror(ErrnoOf(error)));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return LastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(std::strerror(ELOOP));
  std::string text(most, '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), text.data(), static_cast<DWORD>(most), &got, nullptr))
    return LastError();
  text.resize(got);
  return std::optional<std::string>(std::move(text));
}

}  // namespace marbloon::client
