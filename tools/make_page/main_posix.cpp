// ostrel-make-page (Linux): arguments are UTF-8.
#include <string>
#include <vector>

#include "text/text.h"
#include "tools/make_page/make_page.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  // argv[0] is skipped because RunMakePage takes only the arguments. Ill-formed UTF-8 in an
  // argument becomes U+FFFD.
  for (int i = 1; i < argc; ++i) args.push_back(ostrel::FromUtf8(argv[i]));
  return ostrel::tools::RunMakePage(args);
}
