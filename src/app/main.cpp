// device-search: finds devices on the local network by broadcasting a probe and showing every
// answer that comes back.
#include "app/tool.hpp"

int main(int argc, char* argv[]) { return ds::runTool(argc, argv, ds::Intervals{}); }
