// Entry point of the report tool: everything happens in run_report, which
// also turns every failure into its exit status.
#include <iostream>
#include <string>
#include <vector>

#include "report.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return brelwick::run_report(args, std::cout, std::cerr);
}
