// A host compiled as C++14 by check_layer_header.cmake: including the layer
// must give one error, which says that it needs C++17.
#include "qxcommon.hpp"

int main() { return 0; }
