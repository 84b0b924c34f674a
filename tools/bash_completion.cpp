// Writes device-search's bash completion, made from its option table, to the file named.
#include <cstdio>
#include <fstream>

#include "cli/completion.hpp"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: bash-completion FILE\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ds::bashCompletion();
  out.close();
  return out ? 0 : 1;
}
