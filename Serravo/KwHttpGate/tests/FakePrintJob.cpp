// A stand-in for the outside print program in the tests of the print commands: it writes the PDF
// it is given (its fourth argument) holding its arguments, one a line, and the text of the
// settings file it was given; with the paper "none" it writes nothing, with "sleep" it sleeps
// until it is killed.
#include <unistd.h>

#include <string>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

int main(int argc, char** argv) {
  if (argc != 7 || std::string(argv[4]) == "none") return 1;
  while (std::string(argv[4]) == "sleep") pause();
  std::string text;
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += "--\n" + kw::ReadFile(argv[1], 1 << 20).value_or("(no settings)");
  return kw::WriteFileAtomically(argv[3], text) ? 0 : 1;
}
