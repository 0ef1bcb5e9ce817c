// ostrel-make-page (Windows): the wide command line, so that any file name
// can be given.
#include <string>
#include <vector>

#include "tools/make_page/make_page.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a(argv[i]);
    args.emplace_back(a.begin(), a.end());
  }
  return ostrel::tools::RunMakePage(args);
}
