// The installation's system on the Win32 API (ANSI forms, as the installer
// handles 8-bit text in the system's ANSI code page; the one message box is
// shown through the wide interface so that its Chinese text reads right
// under any code page).
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrune/frame_rules.h"
#include "kestrune/os_system.h"

namespace ostrel::kestrune {

namespace {

// Implements the installer's operations with ANSI Win32 calls. The dialog's window owns the
// programs it starts and the message box it shows.
class Win32System : public InstallerSystem {
 public:
  Win32System(FrameDialog& dialog, std::u16string title) : dialog_(dialog), title_(std::move(title)) {}

  // The buffer starts at MAX_PATH and doubles whenever the name fills it, because a length equal
  // to the buffer size means the name was cut short. Traced: 260, 520, and so on up to 16640, then
  // 33280; a name cut short at 33280 gives an empty string. A failing call also gives an empty
  // string.
  std::string ProgramFile() override {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
      const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return {};
      if (length < buffer.size()) return std::string(buffer.data(), length);
      if (buffer.size() >= 32768) return {};
      buffer.resize(buffer.size() * 2);
    }
  }

  // The test uses the system's ANSI code page, the same one the ANSI path strings are in.
  bool IsLeadByte(unsigned char byte) override { return IsDBCSLeadByteEx(CP_ACP, byte) != FALSE; }

  // The list is cleared first, so a failed snapshot leaves it empty and returns false. strnlen
  // keeps each name within the fixed szExeFile array.
  bool ListProcesses(std::vector<std::string>& names) override {
    names.clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
      names.emplace_back(entry.szExeFile, strnlen(entry.szExeFile, sizeof(entry.szExeFile)));
    }
    CloseHandle(snapshot);
    return true;
  }

  void StartProgram(const std::string& path) override {
    // The program is opened through the shell with no wait, and a failure is not reported to the
    // caller.
    ShellExecuteA(static_cast<HWND>(dialog_.m_hWnd), "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void Pause(unsigned milliseconds) override { Sleep(milliseconds); }

  bool FolderExists(const std::string& path) override { return PathIsDirectoryA(path.c_str()) != FALSE; }

  // Only the last folder of the path is created; an existing folder or a missing parent makes the
  // call fail without notice.
  void CreateFolder(const std::string& path) override { CreateDirectoryA(path.c_str(), nullptr); }

  void CopyFileReplacing(const std::string& source, const std::string& target) override {
    // FALSE lets the copy overwrite an existing target.
    CopyFileA(source.c_str(), target.c_str(), FALSE);
  }

  void ShowWarning(const std::u16string& text) override {
    // The reinterpret_cast relies on wchar_t being 16-bit UTF-16 on Windows. The box has an OK
    // button and the exclamation icon, which the run test checks for.
    MessageBoxW(static_cast<HWND>(dialog_.m_hWnd), reinterpret_cast<const wchar_t*>(text.c_str()),
                reinterpret_cast<const wchar_t*>(title_.c_str()), MB_OK | MB_ICONEXCLAMATION);
  }

  void EndDialog(int result) override { dialog_.EndDialog(result); }

 private:
  FrameDialog& dialog_;
  std::u16string title_;
};

}  // namespace

// The caption comes from the application's title; when there is no application object or the title
// is empty, ApplicationTitle derives it from the program file.
std::unique_ptr<InstallerSystem> MakeOsInstallerSystem(FrameDialog& dialog) {
  std::u16string title = FrameApp::Current() != nullptr ? FrameApp::Current()->AppTitle() : std::u16string();
  if (title.empty()) title = ApplicationTitle(ProgramFileText());
  return std::make_unique<Win32System>(dialog, std::move(title));
}

}  // namespace ostrel::kestrune
