// Where receivers listen on Linux: one Unix-domain socket per title in a
// folder private to the user. Shared by the service's channel and the
// reference receiver.
#pragma once

#include <sys/un.h>

#include <string>
#include <string_view>

namespace ostrel {

// The user's receiver folder: <runtimeDir>/ostrel when runtimeDir is an
// absolute path of an existing folder, else /tmp/ostrel-<uid>.
// runtimeDir is normally $XDG_RUNTIME_DIR (may be null).
std::string ReceiverSocketFolder(const char* runtimeDir);

// Checks that folder is a real folder (not a symlink) that belongs to this
// user and that nobody else may enter; with create, makes it (mode 0700)
// when missing. Returns 0, or the error code that explains the refusal
// (ENOENT when missing and not to be created).
int PrepareReceiverSocketFolder(const std::string& folder, bool create);

// Fills address with the socket of title in the user's receiver folder
// (after PrepareReceiverSocketFolder). Returns 0 or the error code
// (ENAMETOOLONG when the path does not fit a socket address).
int ReceiverSocketAddress(std::u16string_view title, bool create, sockaddr_un& address);

}  // namespace ostrel
