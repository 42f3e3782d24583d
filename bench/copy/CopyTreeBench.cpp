// Copies a tree the way the monitor copies a bundle into the workspace and prints the
// seconds it took.
//   copy_tree_bench SOURCE DESTINATION

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/files/FileManager.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_tree_bench SOURCE DESTINATION\n");
    return 2;
  }
  platform::linux_impl::LinuxFileManager files;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = files.copyItemAtPath(argv[1], argv[2], error);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!ok) {
    std::fprintf(stderr, "copy failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("%.3f\n", took.count());
  return 0;
}
