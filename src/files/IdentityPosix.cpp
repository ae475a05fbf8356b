#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include "base/PathWalk.h"
#include "files/Identity.h"

namespace marbloon::files {
namespace {

// Whether the folder's file system takes "A" and "a" for one name: FAT, exFAT, NTFS and the
// network shares of Windows, or a folder of ext4 or F2FS made case-insensitive.
bool FoldsCase([[maybe_unused]] int folder) {
#ifdef __linux__
  struct statfs system {};
  if (::fstatfs(folder, &system) == 0) {
    switch (static_cast<unsigned long>(system.f_type)) {
      case 0x4d44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0x5346544e:  // NTFS
      case 0x517B:      // SMB
      case 0xFE534D42:  // SMB2
      case 0xFF534D42:  // CIFS
        return true;
      default:
        break;
    }
  }
#ifdef FS_CASEFOLD_FL
  Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (readable.get() >= 0 && ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) == 0)
    return (flags & FS_CASEFOLD_FL) != 0;
#endif
#endif
  return false;
}

}  // namespace

// A folder on the way is not made yet (a data folder made at the first save): the nearest one
// that is there, and the names after it.
FileIdentity InFolderNotMadeYet(const std::string& path) {
  std::string folder = path;
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::size_t end = folder.rfind('/');
  if (end == std::string::npos || end == 0) return {};
  const std::string leaf = folder.substr(end + 1);
  folder.resize(end);
  FileIdentity up = Identify(folder);
  if (!up.known || up.exists || leaf.empty() || leaf == "." || leaf == "..") return {};
  up.name += "/" + leaf;
  return up;
}

FileIdentity Identify(const std::string& path) {
  FileIdentity identity;
  Result<WalkedPath> walked = WalkPath(path, WalkTo::kLeaf, "");
  if (!walked) return walked.code() == ENOENT ? InFolderNotMadeYet(path) : identity;
  struct stat info {};
  if (::fstatat(walked->folder.get(), walked->leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    identity.exists = true;
    identity.device = S_ISCHR(info.st_mode);
    identity.volume = info.st_dev;
    identity.file = info.st_ino;
  } else if (errno == ENOENT) {
    identity.volume = walked->folderInfo.st_dev;
    identity.file = walked->folderInfo.st_ino;
    identity.name = FoldsCase(walked->folder.get()) ? FoldedName(walked->leaf) : walked->leaf;
  } else {
    return identity;
  }
  identity.known = true;
  return identity;
}

}  // namespace marbloon::files
